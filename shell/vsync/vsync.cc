#include "shell/vsync/vsync.h"

#include <fmt/format.h>
#include <poll.h>

#include <chrono>
#include <utility>

#include "shell/embedder/engine_api.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace tarnwick::vsync {

Vsync::Vsync(EventLoop& loop, const std::string& displayName, uint32_t window, Pacing pacing, AnswerFunc answer)
    : loop_(loop) {
  internal::assertMainThread();
  if (auto opened = PresentConnection::Open(displayName, window)) {
    connection_ = std::move(*opened);
  } else {
    internal::log::Line("WARNING frames are paced by a timer: " + opened.error().Text());
  }
  VsyncWaiter::Hooks hooks{
      .answer = std::move(answer),
      .askForVblank =
          [this](uint64_t afterMsc) {
            if (connection_) connection_->NotifyVblank(afterMsc);
          },
      .wake = [&loop] { loop.Wake(); },
      .now = [] { return FlutterEngineGetCurrentTime(); },
  };
  const uint64_t period = FramePeriodNanos(connection_ ? connection_->WindowRefreshRate() : 0);
  if (connection_ && !connection_->HasPresent() && pacing == Pacing::Vblank) {
    internal::log::Line(
        fmt::format("WARNING the X server offers no Present extension for the window: frames are "
                    "paced by a timer at {:.3f} Hz",
                    1e9 / static_cast<double>(period)));
  }
  if (!connection_ || !connection_->HasPresent()) pacing = Pacing::Timer;
  waiter_ = std::make_unique<VsyncWaiter>(std::move(hooks), pacing, period);
  // What the connection saw while it was set up is in the period already.
  if (connection_) connection_->TakeChanged();
  addSource();
}

void Vsync::addSource() {
  EventLoop::Source source;
  source.fd = connection_ ? connection_->Descriptor() : -1;
  source.events = POLLIN;
  source.onReady = [this](EventLoop::SourceEvents) { run(); };
  // Batons handed over wake the loop but show on no descriptor; nor do events
  // that a round trip of the connection has read into its queue.
  source.prepare = [this] { return waiter_->HasNewBatons() || (connection_ && connection_->HasQueuedEvents()); };
  source_ = loop_.AddSource(std::move(source));
}

Vsync::~Vsync() {
  internal::assertMainThread();
  loop_.RemoveSource(source_);
}

void Vsync::followWindow() {
  if (!connection_ || !connection_->TakeChanged()) return;
  if ((!connection_->Connected() || !connection_->HasPresent()) && waiter_->CurrentPacing() == Pacing::Vblank) {
    // A lost connection is the server gone, which the connection watch reports (and ends the run for).
    if (connection_->Connected()) {
      internal::log::Line("WARNING the X server stopped reporting vblanks for the window: frames are paced by a timer");
    }
    waiter_->UseTimer();
  }
  if (connection_->Connected()) {
    waiter_->SetPeriod(FramePeriodNanos(connection_->WindowRefreshRate()));
    return;
  }
  // A broken connection's descriptor would end every wait at once: the timer goes on without it.
  loop_.RemoveSource(source_);
  connection_.reset();
  addSource();
}

void Vsync::run() {
  if (connection_) connection_->Dispatch([this](uint64_t ust, uint64_t msc) { waiter_->OnVblank(ust, msc); });
  followWindow();
  waiter_->Service();
  // The next run without an event: the overdue vblank, or the timer's tick.
  std::optional<std::chrono::nanoseconds> timeout;
  if (std::optional<uint64_t> deadline = waiter_->Deadline()) {
    const uint64_t now = FlutterEngineGetCurrentTime();
    timeout = std::chrono::nanoseconds(*deadline > now ? *deadline - now : 0);
  }
  loop_.SetSourceTimeout(source_, timeout);
}

std::vector<Monitor> Vsync::Monitors() {
  internal::assertMainThread();
  if (!connection_ || !connection_->Connected()) return {};
  return connection_->Monitors();
}

}  // namespace tarnwick::vsync

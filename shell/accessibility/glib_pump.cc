/*
 * Splits one iteration of GLib's default context around a wait done elsewhere. Prepare collects
 * GLib's poll set and time-out, the caller polls the returned span in place, and Dispatch carries
 * the results back to GLib. The two halves share the priority, both descriptor vectors and
 * prepared_, so each Dispatch needs its own Prepare.
 */
#include "shell/accessibility/glib_pump.h"

#include <algorithm>

#include "shell/internal/main_thread.h"

namespace tarnwick::accessibility {

// GPollFD and pollfd carry the same three members; the copies below rely on the event bits agreeing.
static_assert(G_IO_IN == POLLIN && G_IO_OUT == POLLOUT && G_IO_PRI == POLLPRI && G_IO_ERR == POLLERR &&
              G_IO_HUP == POLLHUP && G_IO_NVAL == POLLNVAL);

GlibPump::GlibPump() : context_(g_main_context_default()) {
  internal::assertMainThread();
  // Acquiring fails while another thread owns the context; Prepare then returns an empty span and
  // Dispatch does nothing.
  owned_ = g_main_context_acquire(context_) != FALSE;
}

GlibPump::~GlibPump() {
  if (owned_) g_main_context_release(context_);
}

std::span<pollfd> GlibPump::Prepare(double& timeoutSeconds) {
  internal::assertMainThread();
  prepared_ = false;
  if (!owned_) return {};
  const bool ready = g_main_context_prepare(context_, &priority_) != FALSE;
  gint timeoutMs = -1;
  gint wanted = static_cast<gint>(glibFds_.size());
  for (;;) {
    const gint needed = g_main_context_query(context_, priority_, &timeoutMs, glibFds_.data(), wanted);
    if (needed <= wanted) {
      glibFds_.resize(static_cast<size_t>(needed));
      break;
    }
    // The query reports how many descriptors it needs: with room for 2 and 5 needed, grow to 5 and
    // ask again.
    wanted = needed;
    glibFds_.resize(static_cast<size_t>(needed));
  }
  fds_.resize(glibFds_.size());
  for (size_t i = 0; i < glibFds_.size(); ++i) {
    fds_[i] = pollfd{glibFds_[i].fd, static_cast<short>(glibFds_[i].events), 0};
  }
  if (ready) {
    timeoutSeconds = 0;
  } else if (timeoutMs >= 0) {
    // GLib's -1 means no time-out; 250 ms against a 1 s wait gives 0.25.
    timeoutSeconds = std::min(timeoutSeconds, timeoutMs / 1000.0);
  }
  prepared_ = true;
  return fds_;
}

void GlibPump::Dispatch() {
  internal::assertMainThread();
  if (!prepared_) return;
  prepared_ = false;
  for (size_t i = 0; i < glibFds_.size(); ++i) glibFds_[i].revents = static_cast<gushort>(fds_[i].revents);
  // As GLib's own iteration does: check ends the pass, dispatch runs whatever check found ready.
  g_main_context_check(context_, priority_, glibFds_.data(), static_cast<gint>(glibFds_.size()));
  g_main_context_dispatch(context_);
}

}  // namespace tarnwick::accessibility

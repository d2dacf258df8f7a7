#include "shell/ime/input_method.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>

#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace tarnwick::ime {
namespace {

// IBus's bit of a release in the state of a key event.
constexpr uint32_t kReleaseMask = 1U << 30;

}  // namespace

InputMethod::InputMethod(EventLoop& loop, Hooks hooks, bool windowFocused)
    : loop_(loop),
      hooks_(std::move(hooks)),
      keys_([this](const ime::Key& key, bool late) {
        hooks_.flush();
        hooks_.deliver(key, late);
      }),
      windowFocused_(windowFocused) {}

std::unique_ptr<InputMethod> InputMethod::Start(const Endpoint& endpoint, EventLoop& loop, Hooks hooks,
                                                bool windowFocused) {
  internal::assertMainThread();
  auto method = std::make_unique<InputMethod>(loop, std::move(hooks), windowFocused);
  InputMethod* self = method.get();
  IBusContext::Events events{
      .ready =
          [self] {
            self->sendContentType();
            self->updateFocus();
            self->askHeldKeys();
          },
      .commit =
          [self](const std::string& text) {
            if (self->behind_) return;
            self->preedit_.clear();
            if (self->kept_ == text) return;
            self->hooks_.commit(text);
          },
      .preedit =
          [self](const std::string& text, uint32_t cursor, bool visible) {
            if (self->behind_) return;
            self->preedit_ = visible ? text : std::string();
            self->hooks_.preedit(self->preedit_, cursor);
          },
      .forwardKey =
          [self](uint32_t, uint32_t keycode, uint32_t state) {
            self->keys_.HandBack(static_cast<int>(keycode) + 8, (state & kReleaseMask) != 0);
          },
      .surroundingTextRequired =
          [self] {
            // Asked again, the method has lost what it had: tell it even an unchanged text.
            self->sentSurrounding_.reset();
            self->sendSurroundingText();
          },
      .deleteSurroundingText =
          [self](int32_t offset, uint32_t count) {
            // A deletion meant for a field the method has left is not this field's.
            if (self->focusedIn_) self->hooks_.deleteSurroundingText(offset, count);
          },
      .lost = [self](const std::string& why) { self->lost(why); },
  };
  auto context = IBusContext::Connect(endpoint, std::move(events));
  if (!context) {
    internal::log::Line("input method not used: " + context.error().Text());
    return nullptr;
  }
  method->context_ = std::move(*context);
  EventLoop::Source bus;
  bus.fd = method->context_->Fd();
  bus.events = method->context_->PollEvents();
  bus.onReady = [self](EventLoop::SourceEvents ready) { self->onReady(ready); };
  method->source_ = loop.AddSource(std::move(bus));
  method->refreshSource();
  return method;
}

InputMethod::~InputMethod() {
  if (source_ != 0) loop_.RemoveSource(source_);
}

void InputMethod::Key(int key, int scancode, int action, int mods) {
  internal::assertMainThread();
  const bool now = engaged();
  const bool hold = !now && awaitingContext();
  const uint64_t id = keys_.Push({key, scancode, action, mods, {}}, now || hold, std::chrono::steady_clock::now());
  if (!now && !hold) return;
  auto [keysym, state] = hooks_.keySymAndState(scancode);
  if (action == GLFW_RELEASE) state |= kReleaseMask;
  const methodKey asked{id, keysym, static_cast<uint32_t>(scancode - 8), state, action != GLFW_RELEASE};
  if (hold) {
    held_.push_back(asked);
  } else {
    ask(asked);
  }
  refreshSource();
}

void InputMethod::ask(const methodKey& key) {
  if (key.press) kept_.reset();
  // What a key before this one committed may not be sent to the framework yet;
  // the method reads the text as it is now.
  if (key.press) sendSurroundingText();
  context_->ProcessKeyEvent(key.keysym, key.keycode, key.state, [this, id = key.id](bool taken) {
    silenceReported_ = false;
    keys_.Decide(id, taken);
  });
}

void InputMethod::askHeldKeys() {
  if (!engaged()) {
    letHeldKeysGo();
    return;
  }
  // Keys that ran out of time meanwhile went on as not taken: the method must not see them too.
  for (const methodKey& key : std::exchange(held_, {})) {
    if (keys_.Undecided(key.id)) ask(key);
  }
}

void InputMethod::letHeldKeysGo() {
  for (const methodKey& key : std::exchange(held_, {})) keys_.Decide(key.id, false);
}

bool InputMethod::Char(char32_t codepoint) {
  internal::assertMainThread();
  return keys_.AddChar(codepoint);
}

void InputMethod::SetClient(bool attached) {
  internal::assertMainThread();
  client_ = attached;
  if (attached && context_) context_->Create();
  if (!attached) letHeldKeysGo();
  updateFocus();
}

void InputMethod::SetWindowFocus(bool focused) {
  internal::assertMainThread();
  windowFocused_ = focused;
  if (!focused) letHeldKeysGo();
  updateFocus();
}

void InputMethod::SetContentType(ContentType type) {
  internal::assertMainThread();
  contentType_ = type;
  sendContentType();
}

void InputMethod::sendContentType() {
  if (!context_ || !context_->Ready() || !contentType_ || contentType_ == sentContentType_) return;
  sentContentType_ = contentType_;
  context_->SetContentType(contentType_->purpose, contentType_->hints);
  refreshSource();
}

void InputMethod::SurroundingTextChanged() {
  internal::assertMainThread();
  sendSurroundingText();
  refreshSource();
}

void InputMethod::sendSurroundingText() {
  if (!focusedIn_ || !context_ || !context_->Ready()) return;
  std::optional<surrounding::SurroundingText> text = hooks_.surroundingText();
  // The same text again (a pre-edit changed, which the method knows) is no news.
  if (!text || text == sentSurrounding_) return;
  context_->SetSurroundingText(text->utf8, text->cursor, text->anchor);
  sentSurrounding_ = std::move(text);
}

void InputMethod::CancelComposing() {
  internal::assertMainThread();
  if (!focusedIn_ || preedit_.empty()) return;
  resetKeepingPreedit();
  refreshSource();
}

void InputMethod::resetKeepingPreedit(std::function<void()> answered) {
  if (!preedit_.empty()) kept_ = std::move(preedit_);
  preedit_.clear();
  context_->Reset(std::move(answered));
}

void InputMethod::catchUp() {
  if (behind_ || !focusedIn_ || !context_ || !context_->Ready()) return;
  behind_ = true;
  // A pre-edit shown before the method fell silent stays, as on a focus loss.
  hooks_.keepPreedit();
  resetKeepingPreedit([this] { behind_ = false; });
}

void InputMethod::SetCursorLocation(int x, int y, int width, int height) {
  internal::assertMainThread();
  const std::array<int, 4> location{x, y, width, height};
  if (cursorLocation_ == location) return;
  cursorLocation_ = location;
  if (!context_ || !focusedIn_) return;
  context_->SetCursorLocation(x, y, width, height);
  refreshSource();
}

void InputMethod::updateFocus() {
  if (!context_ || !context_->Ready()) return;
  const bool want = client_ && windowFocused_;
  if (want == focusedIn_) return;
  focusedIn_ = want;
  if (want) {
    context_->FocusIn();
    if (cursorLocation_) {
      const auto [x, y, width, height] = *cursorLocation_;
      context_->SetCursorLocation(x, y, width, height);
    }
    sendSurroundingText();
  } else {
    // Reset before focus-out: a method must not carry the pre-edit into the
    // next field it is focused on.
    hooks_.keepPreedit();
    resetKeepingPreedit();
    context_->FocusOut();
    // The next field, or this one at the next focus in, is told its text anew.
    sentSurrounding_.reset();
  }
  refreshSource();
}

void InputMethod::onReady(EventLoop::SourceEvents) {
  context_->Process();
  // Said once for each stretch of silence, not for every key typed into it.
  if (size_t expired = keys_.Expire(std::chrono::steady_clock::now()); expired > 0) {
    if (!silenceReported_) {
      silenceReported_ = true;
      internal::log::Printf("the input method did not answer for {} key(s) within {} ms; they go on as not taken",
                            expired, KeyQueue::kVerdictTimeout.count());
    }
    catchUp();
  }
  // The edits a key makes go out with its verdict, so the field never shows a
  // step between two of them (the pre-edit cleared before the commit).
  if (keys_.Empty()) hooks_.flush();
  refreshSource();
}

void InputMethod::refreshSource() {
  if (source_ == 0) return;
  loop_.SetSourceEvents(source_, context_->PollEvents());
  auto deadline = context_->Deadline();
  if (auto keyDeadline = keys_.NextDeadline()) deadline = deadline ? std::min(*deadline, *keyDeadline) : keyDeadline;
  std::optional<std::chrono::nanoseconds> timeout;
  if (deadline) {
    timeout = std::max(std::chrono::nanoseconds(0), *deadline - std::chrono::steady_clock::now());
  }
  loop_.SetSourceTimeout(source_, timeout);
}

void InputMethod::lost(const std::string& why) {
  internal::log::Line("the input method is gone (" + why + "); typing goes on without it");
  focusedIn_ = false;
  // No commit will end the composing now: the field keeps what was composed.
  hooks_.keepPreedit();
  if (source_ != 0) {
    loop_.RemoveSource(source_);
    source_ = 0;
  }
  held_.clear();
  keys_.DecideAll();
}

}  // namespace tarnwick::ime

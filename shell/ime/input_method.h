// The input method of the main window's text fields (IBus, or Fcitx5 through
// its IBus frontend): keys go to it first while a text field is attached and
// the window has focus, and wait in order for its verdict (see key_queue.h);
// its pre-edit and committed text go to the text input plugin. Its bus is a
// source of the main loop's wait, so nothing here blocks the main thread.
//
// With no input method running, none is made and keys go their usual way.
//
// Thread rule: main thread, between the main loop's making and its end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/builtin/surrounding_text.h"
#include "shell/ime/content_type.h"
#include "shell/ime/ibus_context.h"
#include "shell/ime/key_queue.h"
#include "shell/loop/event_loop.h"

namespace tarnwick::ime {

class InputMethod {
 public:
  struct Hooks {
    // A key that goes on to the framework (see KeyQueue::Deliver).
    KeyQueue::Deliver deliver;
    // Committed text and the pre-edit (cursor in code points) for the text field.
    std::function<void(const std::string& utf8)> commit;
    std::function<void(const std::string& utf8, uint32_t cursor)> preedit;
    // Sends what commit and preedit changed: once no key waits for its verdict,
    // and before a key goes on, so that the key follows the text it committed.
    std::function<void()> flush;
    // The method lets go of the field: the pre-edit stays in it as typed text,
    // as the framework itself leaves it when a field loses focus.
    std::function<void()> keepPreedit;
    // The keysym of the key with this X keycode, and the X modifier state, as
    // the keyboard has them now.
    std::function<std::pair<uint32_t, uint32_t>(int xKeycode)> keySymAndState;
    // The text around the field's caret, as the method may see it; none while
    // the field's state is unknown.
    std::function<std::optional<surrounding::SurroundingText>()> surroundingText;
    // The method deletes text around the caret (see textinputPlugin::imeDeleteSurrounding).
    std::function<void(int32_t offset, uint32_t count)> deleteSurroundingText;
  };

  // Connects to the input method at endpoint and joins loop's wait; none, with
  // one line, when that fails.
  static std::unique_ptr<InputMethod> Start(const Endpoint& endpoint, EventLoop& loop, Hooks hooks, bool windowFocused);
  ~InputMethod();
  InputMethod(const InputMethod&) = delete;
  InputMethod& operator=(const InputMethod&) = delete;

  // A GLFW key of the main window: asked of the method, or on at once (in order).
  void Key(int key, int scancode, int action, int mods);
  // A character GLFW typed for the last key: true when it waits with that key.
  bool Char(char32_t codepoint);
  // A text field is attached or no more (the input context is made at the first).
  void SetClient(bool attached);
  void SetWindowFocus(bool focused);
  // The kind of text the attached field takes; sent before the method is focused on it.
  void SetContentType(ContentType type);
  // The framework ended the composing itself (a click elsewhere, a formatter, an
  // action): the method's pre-edit is stale and is reset.
  void CancelComposing();
  // The composing text's rect in screen pixels, for the candidate window; sent
  // when it changes and again at each focus in.
  void SetCursorLocation(int x, int y, int width, int height);
  // The field's text or selection may have changed: a method that reads the
  // text around the caret is given it again if it differs from what it has.
  void SurroundingTextChanged();

  InputMethod(EventLoop& loop, Hooks hooks, bool windowFocused);

 private:
  bool engaged() const { return context_ && context_->Ready() && client_ && windowFocused_; }
  // The field has focus but its input context is still being made: a key typed
  // now waits for the context (within the verdict's bound) rather than going
  // past the method, which would lose the composition a fast typist starts.
  bool awaitingContext() const { return context_ && context_->Creating() && client_ && windowFocused_; }

  // A key for the method, as the keyboard had it when it was typed.
  struct methodKey {
    uint64_t id;
    uint32_t keysym;
    uint32_t keycode;  // the X keycode - 8
    uint32_t state;
    bool press;
  };
  void ask(const methodKey& key);
  // The context has come: the keys that waited for it go to the method, in order.
  void askHeldKeys();
  // No context will be focused on the keys that waited for one: they go on.
  void letHeldKeysGo();
  void updateFocus();
  // Resets the method, whose commit of the pre-edit shown until now is dropped:
  // the field keeps that text already. answered as IBusContext::Reset's.
  void resetKeepingPreedit(std::function<void()> answered = {});
  // Keys went on without the method's verdict: it is reset, and what it sends
  // until it answers the reset (late pre-edits and commits of those keys, which
  // the field has as typed letters already) is dropped.
  void catchUp();
  void sendContentType();
  void sendSurroundingText();
  void refreshSource();
  void onReady(EventLoop::SourceEvents events);
  void lost(const std::string& why);

  EventLoop& loop_;
  Hooks hooks_;
  KeyQueue keys_;
  std::unique_ptr<IBusContext> context_;
  EventLoop::SourceID source_ = 0;
  bool client_ = false;
  bool windowFocused_ = false;
  bool focusedIn_ = false;
  bool silenceReported_ = false;
  std::optional<std::array<int, 4>> cursorLocation_;
  std::optional<ContentType> contentType_;
  std::optional<ContentType> sentContentType_;
  // The text around the caret last told, from focus-in on and not only once the
  // method asked: a method that reads it while handling a key (ibus-hangul's
  // hanja look-up) asks only then, and would find nothing that first time.
  std::optional<surrounding::SurroundingText> sentSurrounding_;
  // Keys typed while the context was being made, oldest first.
  std::vector<methodKey> held_;
  // The method's pre-edit as it last showed it.
  std::string preedit_;
  // A pre-edit the field kept as typed text: the method commits it on a reset
  // or focus-out (ibus-daemon does, so does Fcitx5), and the field would have
  // it twice. Such commits are dropped until the next key goes to the method,
  // which is the first that can commit anything new.
  std::optional<std::string> kept_;
  // Between a catch-up's reset and the method's answer to it.
  bool behind_ = false;
};

}  // namespace tarnwick::ime

// The pointer bookkeeping of the main window: turns enter/leave, cursor moves,
// button changes and scroll offsets into the engine's pointer events, so that
// the engine sees an added pointer before any move, a down before moves with a
// button held, and no remove while a drag is still going on.
//
// Plain logic: the window manager reads GLFW and passes the cursor position in;
// the events go to the sink given with each input. Thread rule: main thread
// only, like the window callbacks that feed it.
#pragma once

#include <functional>

#include "shell/embedder/embedder.h"

namespace tarnwick {

// The held-button bit of a GLFW mouse button: left, right and middle are the
// engine's primary, secondary and middle bits; button n above them is 1 << n,
// and 0 where the bit set has no room for it (n of 64 or more, or negative).
embedder::PointerButtonMouse pointerButtonBit(int glfwButton);

class Pointer {
 public:
  using Sink = std::function<void(const embedder::PointerEvent&)>;

  // GLFW's button actions; any other action changes nothing.
  static constexpr int ActionRelease = 0;
  static constexpr int ActionPress = 1;

  // The cursor entered (entered true) or left the window; x, y is its position.
  void CursorEnter(bool entered, double x, double y, const Sink& send);
  void CursorPos(double x, double y, const Sink& send);
  // cursorX, cursorY: where the cursor is now.
  void MouseButton(int glfwButton, int action, double cursorX, double cursorY, const Sink& send);
  // GLFW's wheel offsets; one notch is scrollAmount physical pixels, in the
  // direction Flutter scrolls content for that turn of the wheel.
  void Scroll(double xOffset, double yOffset, double scrollAmount, double cursorX, double cursorY, const Sink& send);

  // Framebuffer pixels per screen coordinate; positions are scaled by the
  // latest value. Renewed by the window manager at every refresh.
  double pixelsPerScreenCoordinate = 1.0;

  embedder::PointerPhase pointerPhase = embedder::PointerPhaseHover;
  embedder::PointerButtonMouse pointerButton = 0;
  bool pointerCurrentlyAdded = false;

 private:
  embedder::PointerEvent event(embedder::PointerPhase phase, double x, double y) const;
  void sendPointerEvent(embedder::PointerPhase phase, double x, double y, const Sink& send);
  void handleButtonPhase(int action, embedder::PointerButtonMouse bit, double x, double y, const Sink& send);
};

}  // namespace tarnwick

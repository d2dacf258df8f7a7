#include "shell/window/pointer.h"

#include "shell/internal/main_thread.h"

namespace tarnwick {

using embedder::PointerButtonMouse;
using embedder::PointerEvent;
using embedder::PointerPhase;

PointerButtonMouse pointerButtonBit(int glfwButton) {
  switch (glfwButton) {
    case 0:
      return embedder::PointerButtonMousePrimary;
    case 1:
      return embedder::PointerButtonMouseSecondary;
    case 2:
      return embedder::PointerButtonMouseMiddle;
    default:
      // Shifting by the width of the set or more is undefined; such a button has no bit.
      if (glfwButton < 0 || glfwButton >= 64) return 0;
      return static_cast<PointerButtonMouse>(uint64_t{1} << glfwButton);
  }
}

PointerEvent Pointer::event(PointerPhase phase, double x, double y) const {
  PointerEvent e;
  e.Phase = phase;
  e.X = x * pixelsPerScreenCoordinate;
  e.Y = y * pixelsPerScreenCoordinate;
  e.Buttons = pointerButton;
  return e;
}

void Pointer::sendPointerEvent(PointerPhase phase, double x, double y, const Sink& send) {
  if (!pointerCurrentlyAdded && phase != embedder::PointerPhaseAdd) {
    sendPointerEvent(embedder::PointerPhaseAdd, x, y, send);
  }
  if (pointerCurrentlyAdded && phase == embedder::PointerPhaseAdd) return;

  PointerEvent e = event(phase, x, y);
  if (phase == embedder::PointerPhaseRemove) {
    // The engine expects the pointer to hover where it leaves before it goes.
    PointerEvent hover = e;
    hover.Phase = embedder::PointerPhaseHover;
    send(hover);
  }
  send(e);

  if (phase == embedder::PointerPhaseAdd) pointerCurrentlyAdded = true;
  if (phase == embedder::PointerPhaseRemove) pointerCurrentlyAdded = false;
}

void Pointer::CursorEnter(bool entered, double x, double y, const Sink& send) {
  internal::assertMainThread();
  if (entered) {
    sendPointerEvent(embedder::PointerPhaseAdd, x, y, send);
    if (pointerButton == 0) pointerPhase = embedder::PointerPhaseHover;
    return;
  }
  // A drag that leaves the window keeps the pointer: the engine still owes it the up.
  if (pointerButton == 0) sendPointerEvent(embedder::PointerPhaseRemove, x, y, send);
}

void Pointer::CursorPos(double x, double y, const Sink& send) {
  internal::assertMainThread();
  sendPointerEvent(pointerPhase, x, y, send);
}

void Pointer::MouseButton(int glfwButton, int action, double cursorX, double cursorY, const Sink& send) {
  internal::assertMainThread();
  handleButtonPhase(action, pointerButtonBit(glfwButton), cursorX, cursorY, send);
}

void Pointer::handleButtonPhase(int action, PointerButtonMouse bit, double x, double y, const Sink& send) {
  switch (action) {
    case ActionPress:
      pointerButton |= bit;
      send(event(pointerButton == bit ? embedder::PointerPhaseDown : embedder::PointerPhaseMove, x, y));
      pointerPhase = embedder::PointerPhaseMove;
      return;
    case ActionRelease:
      // A release of a button the engine never saw pressed (pressed before the
      // window existed) must not leave a phantom button held: that would keep
      // the pointer in a drag the user never started.
      if (bit != 0 && (pointerButton & bit) == 0) return;
      // The move still carries the button being released.
      send(event(embedder::PointerPhaseMove, x, y));
      pointerButton &= ~bit;
      if (pointerButton == 0) {
        send(event(embedder::PointerPhaseUp, x, y));
        pointerPhase = embedder::PointerPhaseHover;
      } else {
        send(event(embedder::PointerPhaseMove, x, y));
      }
      return;
    default:
      return;
  }
}

void Pointer::Scroll(double xOffset, double yOffset, double scrollAmount, double cursorX, double cursorY,
                     const Sink& send) {
  internal::assertMainThread();
  double modifier = -scrollAmount;
  PointerEvent e = event(pointerPhase, cursorX, cursorY);
  e.SignalKind = embedder::PointerSignalKindScroll;
  e.ScrollDeltaX = xOffset * modifier;
  e.ScrollDeltaY = yOffset * modifier;
  send(e);
}

}  // namespace tarnwick

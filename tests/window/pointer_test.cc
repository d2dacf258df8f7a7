/*
 * Checks which events a Pointer sends for scripted window input, without opening a window. Each
 * Case pairs a list of inputs with the complete list of events expected; the parameterized test
 * replays the inputs on a fresh Pointer, collects what reaches the sink and compares the two lists
 * in order. Press, release and scroll inputs carry no cursor position, so the test remembers the
 * last one and passes it along. A separate table checks how button numbers map to bits of the
 * button mask.
 */
#include "shell/window/pointer.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::embedder {
// googletest calls this to print the events when a comparison fails. It finds the function through
// the argument's namespace, which is why it sits here and not with the helpers below.
void PrintTo(const PointerEvent& e, std::ostream* os) {
  *os << "{phase " << e.Phase << " at " << e.X << "," << e.Y << " signal " << e.SignalKind << " delta "
      << e.ScrollDeltaX << "," << e.ScrollDeltaY << " buttons " << e.Buttons << "}";
}
}  // namespace tarnwick::embedder

namespace tarnwick {
namespace {

using namespace embedder;

// One window callback, with the cursor position the window reports at that moment.
struct Input {
  enum Kind { Enter, Leave, Move, Press, Release, Scroll } kind;
  // x for Enter, Leave and Move, the button number for Press and Release, the horizontal offset
  // for Scroll.
  double a = 0;
  // y, or the vertical offset for Scroll; stays 0 for Press and Release, which do not read it.
  double b = 0;
};
Input enter(double x, double y) {
  return {Input::Enter, x, y};
}
Input leave(double x, double y) {
  return {Input::Leave, x, y};
}
Input move(double x, double y) {
  return {Input::Move, x, y};
}
// The button number travels as a double and is cast back to int at replay, which is exact for
// numbers this small.
Input press(int button) {
  return {Input::Press, double(button)};
}
Input release(int button) {
  return {Input::Release, double(button)};
}
Input scroll(double xoff, double yoff) {
  return {Input::Scroll, xoff, yoff};
}

PointerEvent ev(PointerPhase phase, double x, double y, PointerButtonMouse buttons = 0) {
  return {.Phase = phase, .X = x, .Y = y, .Buttons = buttons};
}
// dx and dy are the deltas as sent, not the offsets put in: scroll(0, -2) is expected as dx 0, dy
// 200.
PointerEvent scrolled(PointerPhase phase, double x, double y, double dx, double dy, PointerButtonMouse buttons = 0) {
  return {.Phase = phase,
          .X = x,
          .Y = y,
          .SignalKind = PointerSignalKindScroll,
          .ScrollDeltaX = dx,
          .ScrollDeltaY = dy,
          .Buttons = buttons};
}

struct Case {
  // Becomes the last part of the test's name, so it must be unique among the cases and free of
  // spaces and punctuation.
  std::string name;
  std::vector<Input> inputs;
  std::vector<PointerEvent> want;
  // Comes last so that a case can leave it out and run unscaled.
  double pixelsPerScreenCoordinate = 1.0;
};

class PointerSequenceTest : public ::testing::TestWithParam<Case> {};

TEST_P(PointerSequenceTest, SendsTheEvents) {
  Pointer pointer;
  pointer.pixelsPerScreenCoordinate = GetParam().pixelsPerScreenCoordinate;
  std::vector<PointerEvent> got;
  Pointer::Sink sink = [&](const PointerEvent& e) { got.push_back(e); };
  // Kept across inputs. It starts at 0,0, which is where the case that scrolls before any move
  // expects its events.
  double cursorX = 0;
  double cursorY = 0;
  for (const Input& in : GetParam().inputs) {
    switch (in.kind) {
      case Input::Enter:
      case Input::Leave:
        cursorX = in.a, cursorY = in.b;
        pointer.CursorEnter(in.kind == Input::Enter, cursorX, cursorY, sink);
        break;
      case Input::Move:
        cursorX = in.a, cursorY = in.b;
        pointer.CursorPos(cursorX, cursorY, sink);
        break;
      case Input::Press:
        pointer.MouseButton(int(in.a), Pointer::ActionPress, cursorX, cursorY, sink);
        break;
      case Input::Release:
        pointer.MouseButton(int(in.a), Pointer::ActionRelease, cursorX, cursorY, sink);
        break;
      case Input::Scroll:
        // Each unit of offset counts for 100 and the sign flips, so an offset of -2 arrives as a
        // delta of 200.
        pointer.Scroll(in.a, in.b, 100.0, cursorX, cursorY, sink);
        break;
    }
  }
  EXPECT_EQ(got, GetParam().want);
}

// A release is expected as two events: a move that still carries the old mask, then the new state.
// With buttons 0 and 1 held the mask is 3; releasing 0 gives a move with 3 and a move with 2, and
// releasing 1 gives a move with 2 and an up with 0. Leaving while a button is held sends nothing,
// and the pointer is removed only by a leave after the release. Scaling by 2.0 turns position
// 10,20 into 20,40 but leaves the scroll delta at 200.
const Case sequences[] = {
    {"EnterSendsAddThenMovesHover",
     {enter(10, 20), move(11, 20), move(12, 21)},
     {ev(PointerPhaseAdd, 10, 20), ev(PointerPhaseHover, 11, 20), ev(PointerPhaseHover, 12, 21)}},
    {"MoveBeforeEnterAddsFirst", {move(3, 4)}, {ev(PointerPhaseAdd, 3, 4), ev(PointerPhaseHover, 3, 4)}},
    {"SecondEnterSendsNothing", {enter(1, 1), enter(2, 2)}, {ev(PointerPhaseAdd, 1, 1)}},
    {"LeftClick",
     {enter(10, 20), press(0), release(0), move(11, 20)},
     {ev(PointerPhaseAdd, 10, 20), ev(PointerPhaseDown, 10, 20, 1), ev(PointerPhaseMove, 10, 20, 1),
      ev(PointerPhaseUp, 10, 20, 0), ev(PointerPhaseHover, 11, 20)}},
    {"MovesWithAButtonHeldAreMoves",
     {enter(0, 0), press(2), move(5, 5), release(2)},
     {ev(PointerPhaseAdd, 0, 0), ev(PointerPhaseDown, 0, 0, 4), ev(PointerPhaseMove, 5, 5, 4),
      ev(PointerPhaseMove, 5, 5, 4), ev(PointerPhaseUp, 5, 5, 0)}},
    {"LeftThenRightReleaseLeftThenRight",
     {enter(7, 8), press(0), press(1), release(0), release(1), move(9, 9)},
     {ev(PointerPhaseAdd, 7, 8), ev(PointerPhaseDown, 7, 8, 1), ev(PointerPhaseMove, 7, 8, 3),
      ev(PointerPhaseMove, 7, 8, 3), ev(PointerPhaseMove, 7, 8, 2), ev(PointerPhaseMove, 7, 8, 2),
      ev(PointerPhaseUp, 7, 8, 0), ev(PointerPhaseHover, 9, 9)}},
    {"ButtonsAboveMiddleAreShiftedBits",
     {enter(0, 0), press(3), press(4), release(3), release(4)},
     {ev(PointerPhaseAdd, 0, 0), ev(PointerPhaseDown, 0, 0, 8), ev(PointerPhaseMove, 0, 0, 24),
      ev(PointerPhaseMove, 0, 0, 24), ev(PointerPhaseMove, 0, 0, 16), ev(PointerPhaseMove, 0, 0, 16),
      ev(PointerPhaseUp, 0, 0, 0)}},
    {"ButtonWithoutBit",
     {enter(0, 0), press(64), release(64), move(1, 1)},
     {ev(PointerPhaseAdd, 0, 0), ev(PointerPhaseDown, 0, 0, 0), ev(PointerPhaseMove, 0, 0, 0),
      ev(PointerPhaseUp, 0, 0, 0), ev(PointerPhaseHover, 1, 1)}},
    {"LeaveSendsHoverThenRemove",
     {enter(1, 1), leave(-1, 5), enter(2, 2)},
     {ev(PointerPhaseAdd, 1, 1), ev(PointerPhaseHover, -1, 5), ev(PointerPhaseRemove, -1, 5),
      ev(PointerPhaseAdd, 2, 2)}},
    {"LeaveWithoutAddAddsFirst",
     {leave(1, 2)},
     {ev(PointerPhaseAdd, 1, 2), ev(PointerPhaseHover, 1, 2), ev(PointerPhaseRemove, 1, 2)}},
    {"DragOutKeepsThePointerUntilReleased",
     {enter(10, 10), press(0), move(900, 10), leave(900, 10), move(950, 10), release(0), leave(950, 10)},
     {ev(PointerPhaseAdd, 10, 10), ev(PointerPhaseDown, 10, 10, 1), ev(PointerPhaseMove, 900, 10, 1),
      ev(PointerPhaseMove, 950, 10, 1), ev(PointerPhaseMove, 950, 10, 1), ev(PointerPhaseUp, 950, 10, 0),
      ev(PointerPhaseHover, 950, 10), ev(PointerPhaseRemove, 950, 10)}},
    {"ReenterDuringDragKeepsMovePhase",
     {enter(0, 0), press(0), leave(-5, 0), enter(1, 0), move(2, 0)},
     {ev(PointerPhaseAdd, 0, 0), ev(PointerPhaseDown, 0, 0, 1), ev(PointerPhaseMove, 2, 0, 1)}},
    {"ReleaseOfAButtonNeverPressedIsIgnored",
     {enter(4, 4), release(0), move(5, 5), leave(5, 5)},
     {ev(PointerPhaseAdd, 4, 4), ev(PointerPhaseHover, 5, 5), ev(PointerPhaseHover, 5, 5),
      ev(PointerPhaseRemove, 5, 5)}},
    {"ScrollNegatesTheAmountAndAddsNothing",
     {scroll(0, -2), scroll(1, 1)},
     {scrolled(PointerPhaseHover, 0, 0, 0, 200), scrolled(PointerPhaseHover, 0, 0, -100, -100)}},
    {"ScrollDuringDragCarriesMoveAndButtons",
     {enter(3, 3), press(1), scroll(0, 1)},
     {ev(PointerPhaseAdd, 3, 3), ev(PointerPhaseDown, 3, 3, 2), scrolled(PointerPhaseMove, 3, 3, 0, -100, 2)}},
    {"PositionsScaledToPhysicalPixels",
     {move(10, 20), press(0), release(0), scroll(0, -2), leave(10, 20)},
     {ev(PointerPhaseAdd, 20, 40), ev(PointerPhaseHover, 20, 40), ev(PointerPhaseDown, 20, 40, 1),
      ev(PointerPhaseMove, 20, 40, 1), ev(PointerPhaseUp, 20, 40, 0), scrolled(PointerPhaseHover, 20, 40, 0, 200),
      ev(PointerPhaseHover, 20, 40), ev(PointerPhaseRemove, 20, 40)},
     2.0},
};

INSTANTIATE_TEST_SUITE_P(StateTable, PointerSequenceTest, ::testing::ValuesIn(sequences),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Button n from 0 to 63 is expected to give 1 shifted left by n, so 7 gives 128. Button 63 lands
// on the sign bit of the signed mask, hence the minimum int64_t. Numbers outside that range have
// no bit and must give 0.
TEST(PointerButtonBit, MapsGlfwButtons) {
  const std::pair<int, PointerButtonMouse> table[] = {
      {0, PointerButtonMousePrimary},
      {1, PointerButtonMouseSecondary},
      {2, PointerButtonMouseMiddle},
      {3, 8},
      {4, 16},
      {7, 128},
      {63, std::numeric_limits<int64_t>::min()},
      {64, 0},
      {1000, 0},
      {-1, 0},
  };
  for (auto [button, bit] : table) EXPECT_EQ(pointerButtonBit(button), bit) << "button " << button;
}

}  // namespace
}  // namespace tarnwick

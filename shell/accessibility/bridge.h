// The AT-SPI bridge: the engine's semantics tree shown to screen readers as
// ATK objects, which atk-bridge exports on the accessibility bus.
//
// The objects: one root of role application (the app's name, the toolkit
// "tarnwick" and its version), one frame for the main window, and below it one
// object per semantics node with only the interfaces the node has (Component
// for every node; Action, Text, EditableText and Value where its flags and
// actions call for them). A client's action goes back to the engine as a
// semantics action on that node. Updates become the events clients expect:
// children added and removed, state, name, description and value changes,
// text inserted and deleted, caret moves, bounds changes.
//
// Semantics cost the engine work, so they are on only while an assistive
// technology is present (AtStatus); atk-bridge itself starts the first time one
// is, or at once when no session bus can tell.
//
// Thread rule: main thread only, like every ATK call; GLib's default main
// context runs inside the main loop (GlibPump).
#pragma once

#include <atk/atk.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/accessibility/at_status.h"
#include "shell/accessibility/glib_pump.h"
#include "shell/accessibility/semantics_tree.h"
#include "shell/embedder/engine_api.h"
#include "shell/plugin/errors.h"

namespace tarnwick::accessibility {

// What the bridge needs of the rest of the shell.
struct BridgeHost {
  std::string applicationName;
  std::string windowTitle;
  // Semantics on or off in the engine.
  std::function<Error(bool enabled)> enableSemantics;
  // A semantics action for the engine: node, action, standard-codec argument bytes.
  std::function<Error(uint64_t node, FlutterSemanticsAction action, std::span<const uint8_t> data)> sendAction;
  // The window's top-left corner and size on the screen, in pixels.
  std::function<Rect()> windowFrame;
  // False: semantics count as on from the start and atk-bridge is never
  // started, for measuring the tree and its objects on their own.
  bool watchAssistiveTechnology = true;
};

class Bridge {
 public:
  explicit Bridge(BridgeHost host);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // GLib's part of the main loop's wait.
  GlibPump& Pump() { return pump_; }

  // One update from the engine's semantics callback.
  void Update(const FlutterSemanticsUpdate2& update);
  // The main window gained or lost the focus.
  void WindowFocus(bool focused);
  // An announcement of the app: the AT-SPI announcement event and, for screen
  // readers that do not follow that event (Orca 43), a notification object
  // shown for a few seconds. ATK 2.46 has no politeness levels: an assertive
  // announcement goes out as any other.
  void Announce(const std::string& message, bool assertive);

  // For the ATK objects.
  const SemanticsNode* Node(int32_t id) const { return tree_.Find(id); }
  const SemanticsNode* ParentNode(int32_t id) const { return tree_.Parent(id); }
  const CustomAction* Custom(int32_t actionID) const;
  AtkObject* ObjectOf(int32_t id) const;
  AtkObject* ParentObjectOf(int32_t id) const;
  int IndexInParent(int32_t id) const;
  AtkObject* Root() const { return root_; }
  AtkObject* Frame() const { return frame_; }
  AtkObject* TopNode() const { return ObjectOf(kRootNodeID); }
  // The frame's children: the top node (while there is a tree), then the notifications.
  int FrameChildCount() const;
  AtkObject* FrameChild(int index) const;
  int FrameIndexOf(AtkObject* child) const;
  bool WindowFocused() const { return windowFocused_; }
  const std::string& WindowTitle() const { return host_.windowTitle; }
  const std::string& ApplicationName() const { return host_.applicationName; }
  // Extents in screen pixels (window frame origin added) or in view pixels.
  Rect ScreenRect(int32_t id) const;
  Rect ViewRect(int32_t id) const { return tree_.ViewRect(id); }
  Rect WindowFrame() const;
  // Queued and sent from an idle callback: an AT-SPI request returns at once.
  void Act(int32_t id, FlutterSemanticsAction action, std::vector<uint8_t> data = {});
  // Repeats Increase or Decrease until the node's value reaches target or stops changing.
  void SetValue(int32_t id, double target);

 private:
  struct valueGoal {
    double target = 0;
    double last = 0;
    int remaining = 0;
  };
  struct pendingAction {
    int32_t id;
    FlutterSemanticsAction action;
    std::vector<uint8_t> data;
  };

  void atPresent(bool present);
  void noSessionBus(const std::string& why);
  bool startAtkBridge();
  void clearTree();
  AtkObject* makeObject(int32_t id);
  void dropObject(int32_t id);
  void announceChanges(const SemanticsNode& before, const SemanticsNode& now);
  void followValueGoal(const SemanticsNode& now);
  static gboolean runActions(gpointer self);
  static gboolean dropOldestNotification(gpointer self);

  BridgeHost host_;
  GlibPump pump_;
  SemanticsTree tree_;
  std::unordered_map<int32_t, CustomAction> customActions_;
  std::unordered_map<int32_t, AtkObject*> objects_;  // one reference each
  std::unordered_map<int32_t, valueGoal> valueGoals_;
  std::vector<pendingAction> pending_;
  guint idle_ = 0;
  // Oldest first, each with the timer that takes it down.
  std::deque<std::pair<AtkObject*, guint>> notifications_;
  AtkObject* root_ = nullptr;
  AtkObject* frame_ = nullptr;
  bool windowFocused_ = false;
  bool atkBridgeUp_ = false;
  bool atkBridgeFailed_ = false;
  bool semanticsOn_ = false;
  std::unique_ptr<AtStatus> status_;
};

// The parsed number of a semantics value ("50%", "0.5"), if it is one.
std::optional<double> NumericValue(const std::string& value);

}  // namespace tarnwick::accessibility

/*
 * Keeps one ATK object per semantics node in step with the engine's tree and carries clients'
 * requests back. An engine update first changes tree_, then objects_ is brought into line with it,
 * and only then do clients hear of the differences as signals. In the other direction Act queues a
 * request, an idle callback sends it to the host, and its effect returns as a later update. While
 * a value is being moved, that update triggers the next step. The presence of an assistive
 * technology switches the whole path on and off through semanticsOn_, and updates are ignored
 * while it is false.
 */
#include "shell/accessibility/bridge.h"

#include <atk-bridge.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>
#include <utility>

#include "shell/accessibility/atk_objects.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace tarnwick::accessibility {
namespace {

// How many Increase or Decrease actions one value change may take.
constexpr int kMaxValueSteps = 200;
// How long an announcement's notification stays: long enough to be found, short enough not to pile up.
constexpr guint kNotificationSeconds = 5;

void emitChildAdded(AtkObject* parent, int index, AtkObject* child) {
  g_signal_emit_by_name(parent, "children-changed::add", index, child);
}

void emitChildRemoved(AtkObject* parent, int index, AtkObject* child) {
  g_signal_emit_by_name(parent, "children-changed::remove", index, child);
}

// Gives -1 when the id is not among the children, and callers pass that on as the index.
int indexIn(const std::vector<int32_t>& children, int32_t id) {
  auto found = std::find(children.begin(), children.end(), id);
  return found == children.end() ? -1 : static_cast<int>(found - children.begin());
}

// The text change between two texts, in characters: what went at `at` and what came.
void emitTextChange(AtkObject* object, const std::string& before, const std::string& now) {
  // Each entry points at the first byte of a character, so positions in these vectors are
  // character offsets, which the signals carry, while the pointers still lead back to bytes.
  std::vector<const char*> a;
  std::vector<const char*> b;
  for (const char* p = before.c_str(); *p != '\0'; p = g_utf8_next_char(p)) a.push_back(p);
  for (const char* p = now.c_str(); *p != '\0'; p = g_utf8_next_char(p)) b.push_back(p);
  const auto charAt = [](const std::vector<const char*>& chars, size_t i) { return g_utf8_get_char(chars[i]); };
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && charAt(a, prefix) == charAt(b, prefix)) ++prefix;
  size_t suffix = 0;
  // The suffix may not reach into the prefix. From "aa" to "aaa" the prefix is 2, so the suffix
  // must stay 0, giving nothing removed and one character inserted at 2. Without the bound the
  // suffix would also count 2, and the unsigned subtraction for removed would wrap around.
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         charAt(a, a.size() - 1 - suffix) == charAt(b, b.size() - 1 - suffix)) {
    ++suffix;
  }
  // Turns a range of characters into a range of bytes. The vectors hold no entry for the end of
  // the text, so an index past the last character stands for text.size(): in "né", characters 1 to
  // 2 are bytes 1 to 3.
  const auto piece = [](const std::string& text, const std::vector<const char*>& chars, size_t from, size_t to) {
    const size_t start = from < chars.size() ? static_cast<size_t>(chars[from] - text.c_str()) : text.size();
    const size_t end = to < chars.size() ? static_cast<size_t>(chars[to] - text.c_str()) : text.size();
    return text.substr(start, end - start);
  };
  const size_t removed = a.size() - prefix - suffix;
  const size_t inserted = b.size() - prefix - suffix;
  // Removal goes out before insertion, both at the same offset, so a client that applies them in
  // turn ends with the new text. "hello" to "help" has prefix 3 and suffix 0: "lo" goes at 3, then
  // "p" comes at 3.
  if (removed > 0) {
    const std::string gone = piece(before, a, prefix, prefix + removed);
    g_signal_emit_by_name(object, "text-remove", static_cast<gint>(prefix), static_cast<gint>(removed), gone.c_str());
  }
  if (inserted > 0) {
    const std::string came = piece(now, b, prefix, prefix + inserted);
    g_signal_emit_by_name(object, "text-insert", static_cast<gint>(prefix), static_cast<gint>(inserted), came.c_str());
  }
}

}  // namespace

// Reads the leading number and ignores what follows it, so "50%" gives 50 and not 0.5. Whitespace
// and a plus sign are skipped by hand because std::from_chars accepts neither; it also ignores the
// locale, so the decimal point is a dot everywhere. Text with no number at its start, an empty
// string or a number out of range gives nullopt.
std::optional<double> NumericValue(const std::string& value) {
  const char* begin = value.c_str();
  const char* end = begin + value.size();
  while (begin != end && g_ascii_isspace(*begin)) ++begin;
  if (begin != end && *begin == '+') ++begin;
  double number = 0;
  const auto [stop, error] = std::from_chars(begin, end, number);
  if (error != std::errc() || stop == begin) return std::nullopt;
  return number;
}

Bridge::Bridge(BridgeHost host) : host_(std::move(host)) {
  internal::assertMainThread();
  // Root and frame must exist before InstallToolkit, which makes the process answer with this
  // bridge's root. They live as long as the bridge, unlike the node objects, which come and go
  // with the semantics.
  root_ = NewRootObject(*this);
  frame_ = NewFrameObject(*this);
  InstallToolkit(this);
  // In this mode status_ stays null and atkBridgeUp_ false, so updates build the tree and objects,
  // but Announce returns early.
  if (!host_.watchAssistiveTechnology) {
    semanticsOn_ = true;
    return;
  }
  status_ = std::make_unique<AtStatus>([this](bool present) { atPresent(present); },
                                       [this](const std::string& why) { noSessionBus(why); });
}

void Bridge::noSessionBus(const std::string& why) {
  // No one can say whether a screen reader runs; one that reaches the app another way means it.
  if (startAtkBridge()) {
    // The start inside atPresent returns true at once here, since atk-bridge is already up, so
    // this call is what switches semantics on.
    atPresent(true);
    return;
  }
  internal::log::Printf("accessibility: no accessibility bus, screen readers cannot see the app ({})",
                        internal::log::Foreign(why));
}

Bridge::~Bridge() {
  internal::assertMainThread();
  // Goes first, because its callbacks capture this and would otherwise reach a bridge half torn
  // down.
  status_.reset();
  if (idle_ != 0) g_source_remove(idle_);
  for (auto& [notification, timer] : notifications_) {
    // The timer of an entry still in the deque has not fired yet, since dropOldestNotification
    // takes the entry out when it does, so the source id is still valid.
    g_source_remove(timer);
    Defunct(notification);
    g_object_unref(notification);
  }
  notifications_.clear();
  for (auto& [id, object] : objects_) {
    // A client may hold its own reference and keep the object alive after the unref, so it must be
    // cut off from the bridge first. No signals are sent here, unlike in clearTree.
    Defunct(object);
    g_object_unref(object);
  }
  objects_.clear();
  if (atkBridgeUp_) atk_bridge_adaptor_cleanup();
  InstallToolkit(nullptr);
  Defunct(frame_);
  Defunct(root_);
  g_object_unref(frame_);
  g_object_unref(root_);
}

// Tries once and remembers the outcome either way: after a failure each later call returns false
// without trying again. atk_bridge_adaptor_init reports success as 0.
bool Bridge::startAtkBridge() {
  if (atkBridgeUp_) return true;
  if (atkBridgeFailed_) return false;
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
    atkBridgeFailed_ = true;
    return false;
  }
  atkBridgeUp_ = true;
  return true;
}

void Bridge::atPresent(bool present) {
  if (present) {
    if (!startAtkBridge()) {
      internal::log::Line("accessibility: a screen reader runs, but the accessibility bus cannot be reached");
      return;
    }
    if (semanticsOn_) return;
    // On an error semanticsOn_ stays false, so the next report of presence asks the engine again.
    if (Error error = host_.enableSemantics(true)) {
      internal::log::Line("accessibility: " + error.Text());
      return;
    }
    semanticsOn_ = true;
    return;
  }
  if (!semanticsOn_) return;
  // Lowered before the engine is asked, so that an update arriving from now on is dropped. The
  // tree is cleared even if the engine reports an error.
  semanticsOn_ = false;
  if (Error error = host_.enableSemantics(false)) internal::log::Line("accessibility: " + error.Text());
  clearTree();
}

void Bridge::clearTree() {
  // Gone from the tree first, so the frame no longer counts the top node while clients hear of it.
  AtkObject* top = TopNode();
  // The moved map still holds the references, so top stays valid for the signal below.
  // Notifications are not touched and remain children of the frame.
  std::unordered_map<int32_t, AtkObject*> gone = std::move(objects_);
  objects_.clear();
  tree_ = SemanticsTree();
  customActions_.clear();
  valueGoals_.clear();
  if (top != nullptr) emitChildRemoved(frame_, 0, top);
  for (auto& [id, object] : gone) {
    Defunct(object);
    atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(object);
  }
}

const CustomAction* Bridge::Custom(int32_t actionID) const {
  auto found = customActions_.find(actionID);
  return found == customActions_.end() ? nullptr : &found->second;
}

AtkObject* Bridge::ObjectOf(int32_t id) const {
  auto found = objects_.find(id);
  return found == objects_.end() ? nullptr : found->second;
}

// The top node has no parent in the tree; its parent is the frame, which is how the two halves of
// the object hierarchy join. Null means the node has no parent or that the parent has no object.
AtkObject* Bridge::ParentObjectOf(int32_t id) const {
  if (id == kRootNodeID) return frame_;
  const SemanticsNode* parent = tree_.Parent(id);
  return parent != nullptr ? ObjectOf(parent->id) : nullptr;
}

int Bridge::FrameChildCount() const {
  return (TopNode() != nullptr ? 1 : 0) + static_cast<int>(notifications_.size());
}

// With a top node and two notifications, index 0 is the top node and index 2 is notifications_[1].
// Without a top node the notifications start at 0, so their indexes shift when the tree comes or
// goes.
AtkObject* Bridge::FrameChild(int index) const {
  if (index < 0) return nullptr;
  AtkObject* top = TopNode();
  if (top != nullptr) {
    if (index == 0) return top;
    --index;
  }
  return static_cast<size_t>(index) < notifications_.size() ? notifications_[static_cast<size_t>(index)].first
                                                            : nullptr;
}

int Bridge::FrameIndexOf(AtkObject* child) const {
  for (int i = 0; i < FrameChildCount(); ++i) {
    if (FrameChild(i) == child) return i;
  }
  return -1;
}

int Bridge::IndexInParent(int32_t id) const {
  if (id == kRootNodeID) return 0;
  const SemanticsNode* parent = tree_.Parent(id);
  return parent != nullptr ? indexIn(parent->children, id) : -1;
}

Rect Bridge::WindowFrame() const {
  return host_.windowFrame ? host_.windowFrame() : Rect{};
}

// Moves the view rectangle by the window's origin without scaling it: 10,20 to 110,50 in a window
// at 300,200 becomes 310,220 to 410,250. A host without windowFrame gives an empty origin, so
// screen and view coordinates are then the same.
Rect Bridge::ScreenRect(int32_t id) const {
  const Rect view = tree_.ViewRect(id);
  const Rect window = WindowFrame();
  return Rect{view.left + window.left, view.top + window.top, view.right + window.left, view.bottom + window.top};
}

// The node must already be in tree_, as the result of Find is used unchecked, and the id must have
// no object yet, or the old one's reference would be lost. The map owns the new reference; the
// returned pointer is borrowed.
AtkObject* Bridge::makeObject(int32_t id) {
  AtkObject* object = NewNodeObject(*this, id, InterfacesOf(*tree_.Find(id)));
  objects_[id] = object;
  return object;
}

void Bridge::dropObject(int32_t id) {
  auto found = objects_.find(id);
  if (found == objects_.end()) return;
  AtkObject* object = found->second;
  // Out of the map before clients are notified, so a lookup from a signal handler no longer finds
  // it. The reference is given up last, since the notification still needs the object.
  objects_.erase(found);
  Defunct(object);
  atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
  g_object_unref(object);
}

void Bridge::Update(const FlutterSemanticsUpdate2& update) {
  internal::assertMainThread();
  // An update that was on its way when semantics went off describes nothing shown.
  if (!semanticsOn_) return;
  // Only the implicit view has a window here.
  if (update.struct_size >= embedder::kSemanticsUpdate2Size && update.view_id != 0) return;
  SemanticsUpdate read = ReadUpdate(update);
  if (read.skipped > 0) {
    internal::log::Printf("accessibility: left out {} semantics nodes whose records are too short", read.skipped);
  }
  // Stored before any node object is made or announced, so a client that reacts to a signal below
  // can already look up its custom actions. A repeated id replaces the earlier entry.
  for (CustomAction& action : read.customActions) {
    const int32_t id = action.id;
    customActions_.insert_or_assign(id, std::move(action));
  }
  SemanticsTree::Change change = tree_.Apply(std::move(read));

  // Only the top of each removed subtree is announced. If node 4 goes with its children 5 and 6,
  // the parent of 4 gets one event, while 5 and 6 are just dropped.
  std::set<int32_t> goneIDs;
  for (const auto& gone : change.removed) goneIDs.insert(gone.node.id);
  for (const auto& gone : change.removed) {
    AtkObject* object = ObjectOf(gone.node.id);
    if (object == nullptr) continue;
    if (!goneIDs.contains(gone.parent)) {
      // The top of a subtree that went: its parent, still there, hears of it.
      AtkObject* parent = gone.parent < 0 ? frame_ : ObjectOf(gone.parent);
      int index = -1;
      // The tree already holds the new child list, so the old position has to come from the
      // parent's earlier version. The index stays -1 if the parent is not among the updated nodes.
      for (const SemanticsNode& before : change.updated) {
        if (before.id == gone.parent) index = indexIn(before.children, gone.node.id);
      }
      if (parent != nullptr) emitChildRemoved(parent, index, object);
    }
    valueGoals_.erase(gone.node.id);
    dropObject(gone.node.id);
  }

  const std::set<int32_t> addedIDs(change.added.begin(), change.added.end());
  // All objects are made before the first is announced, so a client that walks down from a new
  // node finds its descendants too. As with removals, only the top of each added subtree is
  // announced.
  for (int32_t id : change.added) makeObject(id);
  for (int32_t id : change.added) {
    const SemanticsNode* parent = tree_.Parent(id);
    if (parent != nullptr && addedIDs.contains(parent->id)) continue;
    if (AtkObject* parentObject = ParentObjectOf(id)) emitChildAdded(parentObject, IndexInParent(id), ObjectOf(id));
  }

  for (const SemanticsNode& before : change.updated) {
    const SemanticsNode* now = tree_.Find(before.id);
    AtkObject* object = ObjectOf(before.id);
    if (now == nullptr || object == nullptr) continue;
    if (InterfacesOf(*now) != InterfacesOfObject(object)) {
      // What a client may ask of the object changed: it is a new object now.
      AtkObject* parent = ParentObjectOf(now->id);
      const int index = IndexInParent(now->id);
      if (parent != nullptr) emitChildRemoved(parent, index, object);
      // Must come before makeObject, which stores the fresh object under the same id.
      dropObject(now->id);
      AtkObject* fresh = makeObject(now->id);
      if (parent != nullptr) emitChildAdded(parent, index, fresh);
      continue;
    }
    announceChanges(before, *now);
    followValueGoal(*now);
  }
}

// Compares two versions of a node that kept its object and its interfaces, and signals just what
// differs. Update calls it after the tree has changed, so a client that asks back gets the new
// answers.
void Bridge::announceChanges(const SemanticsNode& before, const SemanticsNode& now) {
  AtkObject* object = ObjectOf(now.id);
  if (before.label != now.label) g_object_notify(G_OBJECT(object), "accessible-name");
  if (before.hint != now.hint || before.tooltip != now.tooltip) {
    g_object_notify(G_OBJECT(object), "accessible-description");
  }
  if (RoleOf(before) != RoleOf(now)) g_object_notify(G_OBJECT(object), "accessible-role");

  const std::vector<AtkStateType> was = StatesOf(before);
  const std::vector<AtkStateType> is = StatesOf(now);
  // The union visits each state once, whether it was lost, gained or kept; kept ones send nothing.
  std::set<AtkStateType> all(was.begin(), was.end());
  all.insert(is.begin(), is.end());
  for (AtkStateType state : all) {
    const bool had = std::find(was.begin(), was.end(), state) != was.end();
    const bool has = std::find(is.begin(), is.end(), state) != is.end();
    if (had != has) atk_object_notify_state_change(object, state, has ? TRUE : FALSE);
  }
  if (now.flags.focused == Tristate::True && before.flags.focused != Tristate::True) {
    // Older clients still follow the focus through the focus tracker.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    atk_focus_tracker_notify(object);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  const unsigned interfaces = InterfacesOf(now);
  if ((interfaces & InterfaceValue) != 0 && before.value != now.value) {
    g_object_notify(G_OBJECT(object), "accessible-value");
  }
  if ((interfaces & InterfaceText) != 0) {
    if (TextOf(before) != TextOf(now)) emitTextChange(object, TextOf(before), TextOf(now));
    if (before.selectionExtent != now.selectionExtent && now.selectionExtent >= 0) {
      g_signal_emit_by_name(object, "text-caret-moved", static_cast<gint>(now.selectionExtent));
    }
  }
  if (before.rect != now.rect || before.transform != now.transform) {
    const Rect screen = ScreenRect(now.id);
    // The casts cut toward zero, and the size is cut on its own: edges at 10.6 and 20.4 give x 10
    // and width 9.
    AtkRectangle bounds{static_cast<gint>(screen.left), static_cast<gint>(screen.top),
                        static_cast<gint>(screen.right - screen.left), static_cast<gint>(screen.bottom - screen.top)};
    g_signal_emit_by_name(object, "bounds-changed", &bounds);
  }
}

// Semantics offers steps and no direct setting, so this sends the first step and leaves a goal
// that followValueGoal pursues with each update of the node. A new target replaces the old goal.
// If the value is already there, or the node lacks the action for that direction, the goal is
// dropped.
void Bridge::SetValue(int32_t id, double target) {
  const SemanticsNode* node = tree_.Find(id);
  if (node == nullptr) return;
  const std::optional<double> current = NumericValue(node->value);
  if (!current) return;
  if (target > *current && node->Has(kFlutterSemanticsActionIncrease)) {
    valueGoals_.insert_or_assign(id, valueGoal{target, *current, kMaxValueSteps});
    Act(id, kFlutterSemanticsActionIncrease);
  } else if (target < *current && node->Has(kFlutterSemanticsActionDecrease)) {
    valueGoals_.insert_or_assign(id, valueGoal{target, *current, kMaxValueSteps});
    Act(id, kFlutterSemanticsActionDecrease);
  } else {
    valueGoals_.erase(id);
  }
}

void Bridge::followValueGoal(const SemanticsNode& now) {
  auto found = valueGoals_.find(now.id);
  if (found == valueGoals_.end()) return;
  valueGoal& goal = found->second;
  const std::optional<double> current = NumericValue(now.value);
  // goal.last is always still short of the target, because the goal ends once the value reaches
  // it, so the direction cannot flip after an overshoot. Going from 40 to 50 in steps of 15, the
  // value 55 ends the goal. The countdown from 200 allows 199 steps here, which with the first one
  // from SetValue makes kMaxValueSteps.
  const bool up = goal.target > goal.last;
  // Done when the value got there or past it, stopped changing, or took too many steps.
  if (!current || *current == goal.last || --goal.remaining <= 0 || (up && *current >= goal.target) ||
      (!up && *current <= goal.target)) {
    valueGoals_.erase(found);
    return;
  }
  goal.last = *current;
  Act(now.id, up ? kFlutterSemanticsActionIncrease : kFlutterSemanticsActionDecrease);
}

void Bridge::Act(int32_t id, FlutterSemanticsAction action, std::vector<uint8_t> data) {
  pending_.push_back(pendingAction{id, action, std::move(data)});
  // One idle source serves the whole queue; actions added before it runs go out together, in
  // order.
  if (idle_ == 0) idle_ = g_idle_add(&Bridge::runActions, this);
}

gboolean Bridge::runActions(gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  // Cleared before anything is sent: this source ends on return, so an Act made during sending
  // must be able to schedule a new one. The queue is moved out for the same reason, as the loop
  // must not run over a vector that grows.
  bridge->idle_ = 0;
  std::vector<pendingAction> actions = std::move(bridge->pending_);
  bridge->pending_.clear();
  for (const pendingAction& pending : actions) {
    // A failed action is logged and the rest are still sent.
    if (Error error = bridge->host_.sendAction(static_cast<uint64_t>(pending.id), pending.action, pending.data)) {
      internal::log::Line("accessibility: " + error.Text());
    }
  }
  return G_SOURCE_REMOVE;
}

void Bridge::Announce(const std::string& message, bool /*assertive*/) {
  internal::assertMainThread();
  // Nobody listens before atk-bridge is up; a message of the past is no news later.
  if (!atkBridgeUp_ || message.empty()) return;
  AtkObject* source = TopNode() != nullptr ? TopNode() : frame_;
  g_signal_emit_by_name(source, "announcement", message.c_str());
  AtkObject* notification = NewNotificationObject(*this, message);
  const guint timer = g_timeout_add_seconds(kNotificationSeconds, &Bridge::dropOldestNotification, this);
  notifications_.emplace_back(notification, timer);
  // The index can be looked up only once the notification is in the deque; with a top node, the
  // first one is child 1.
  emitChildAdded(frame_, FrameIndexOf(notification), notification);
  atk_object_notify_state_change(notification, ATK_STATE_SHOWING, TRUE);
}

// Relies on every notification having the same delay, so that the timer that fires belongs to the
// oldest one, at the front.
gboolean Bridge::dropOldestNotification(gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  auto [notification, timer] = bridge->notifications_.front();
  // Taken before pop_front, after which the notification would no longer be found and the index
  // would be -1.
  const int index = bridge->FrameIndexOf(notification);
  bridge->notifications_.pop_front();
  emitChildRemoved(bridge->frame_, index, notification);
  Defunct(notification);
  atk_object_notify_state_change(notification, ATK_STATE_DEFUNCT, TRUE);
  g_object_unref(notification);
  return G_SOURCE_REMOVE;
}

void Bridge::WindowFocus(bool focused) {
  internal::assertMainThread();
  // Repeated reports of the same focus are swallowed, so clients see one activate or deactivate
  // for each real change.
  if (windowFocused_ == focused) return;
  windowFocused_ = focused;
  atk_object_notify_state_change(frame_, ATK_STATE_ACTIVE, focused ? TRUE : FALSE);
  g_signal_emit_by_name(frame_, focused ? "activate" : "deactivate");
}

}  // namespace tarnwick::accessibility

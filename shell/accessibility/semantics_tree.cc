#include "shell/accessibility/semantics_tree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

namespace tarnwick::accessibility {

Rect TransformRect(const Transform& transform, const Rect& rect) {
  const double* m = transform.m;
  const std::array<std::pair<double, double>, 4> corners{
      {{rect.left, rect.top}, {rect.right, rect.top}, {rect.left, rect.bottom}, {rect.right, rect.bottom}}};
  constexpr double far = std::numeric_limits<double>::infinity();
  Rect box{far, far, -far, -far};
  for (auto [x, y] : corners) {
    double w = m[6] * x + m[7] * y + m[8];
    // A degenerate perspective keeps the point where the affine part puts it.
    if (w == 0 || !std::isfinite(w)) w = 1;
    const double tx = (m[0] * x + m[1] * y + m[2]) / w;
    const double ty = (m[3] * x + m[4] * y + m[5]) / w;
    box.left = std::min(box.left, tx);
    box.top = std::min(box.top, ty);
    box.right = std::max(box.right, tx);
    box.bottom = std::max(box.bottom, ty);
  }
  return box;
}

SemanticsTree::Change SemanticsTree::Apply(SemanticsUpdate update) {
  Change change;
  std::unordered_set<int32_t> fresh;
  bool reshaped = false;
  for (SemanticsNode& node : update.nodes) {
    auto found = nodes_.find(node.id);
    if (found == nodes_.end()) {
      const int32_t id = node.id;
      nodes_.emplace(id, entry{std::move(node), -1});
      fresh.insert(id);
      reshaped = true;
    } else {
      reshaped = reshaped || found->second.node.children != node.children;
      if (!fresh.contains(node.id)) change.updated.push_back(std::move(found->second.node));
      found->second.node = std::move(node);
    }
  }
  // Most updates change what nodes say, not which nodes there are: the tree's shape stays.
  if (!reshaped) return change;

  // Every node still reachable from the root keeps its place; the walk also
  // settles each node's parent. A node listed twice, or its own ancestor,
  // belongs where the walk meets it first.
  std::unordered_set<int32_t> reached;
  std::vector<int32_t> order;
  if (nodes_.contains(kRootNodeID)) {
    std::vector<std::pair<int32_t, int32_t>> stack{{kRootNodeID, -1}};
    while (!stack.empty()) {
      auto [id, parent] = stack.back();
      stack.pop_back();
      auto found = nodes_.find(id);
      if (found == nodes_.end() || !reached.insert(id).second) continue;
      found->second.parent = parent;
      order.push_back(id);
      const std::vector<int32_t>& children = found->second.node.children;
      for (auto child = children.rbegin(); child != children.rend(); ++child) stack.emplace_back(*child, id);
    }
  }
  for (int32_t id : order) {
    if (fresh.contains(id)) change.added.push_back(id);
  }
  if (reached.size() != nodes_.size()) {
    // Gone: the tops of the cut-off subtrees first (by id, for a steady order),
    // each followed by its subtree as the old parents had it, then whatever
    // no subtree still lists.
    std::vector<int32_t> tops;
    std::vector<int32_t> unreached;
    for (const auto& [id, item] : nodes_) {
      if (reached.contains(id)) continue;
      unreached.push_back(id);
      if (item.parent < 0 || reached.contains(item.parent) || !nodes_.contains(item.parent)) tops.push_back(id);
    }
    std::sort(tops.begin(), tops.end());
    std::sort(unreached.begin(), unreached.end());
    std::vector<int32_t> goneOrder;
    std::unordered_set<int32_t> placed;
    for (int32_t top : tops) {
      std::vector<int32_t> stack{top};
      while (!stack.empty()) {
        const int32_t id = stack.back();
        stack.pop_back();
        auto found = nodes_.find(id);
        if (found == nodes_.end() || reached.contains(id) || !placed.insert(id).second) continue;
        goneOrder.push_back(id);
        const std::vector<int32_t>& children = found->second.node.children;
        for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back(*child);
      }
    }
    for (int32_t id : unreached) {
      if (placed.insert(id).second) goneOrder.push_back(id);
    }
    for (int32_t id : goneOrder) {
      auto found = nodes_.find(id);
      // A node new in this update that nothing lists was never shown: nobody needs to hear it is gone.
      if (!fresh.contains(id)) change.removed.push_back({std::move(found->second.node), found->second.parent});
      nodes_.erase(found);
    }
    // Updated nodes that are gone now are reported as removed only.
    std::erase_if(change.updated, [this](const SemanticsNode& node) { return !nodes_.contains(node.id); });
  }
  return change;
}

const SemanticsNode* SemanticsTree::Find(int32_t id) const {
  auto found = nodes_.find(id);
  return found == nodes_.end() ? nullptr : &found->second.node;
}

const SemanticsNode* SemanticsTree::Parent(int32_t id) const {
  auto found = nodes_.find(id);
  if (found == nodes_.end() || found->second.parent < 0) return nullptr;
  return Find(found->second.parent);
}

Rect SemanticsTree::ViewRect(int32_t id) const {
  auto found = nodes_.find(id);
  if (found == nodes_.end()) return {};
  Rect rect = found->second.node.rect;
  // A bounded walk: the parents form a tree, so no node is met twice.
  for (size_t steps = 0; found != nodes_.end() && steps <= nodes_.size(); ++steps) {
    rect = TransformRect(found->second.node.transform, rect);
    if (found->second.parent < 0) break;
    found = nodes_.find(found->second.parent);
  }
  return rect;
}

}  // namespace tarnwick::accessibility

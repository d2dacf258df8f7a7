// The semantics tree of the implicit view, kept up to date from the engine's
// updates. An update carries only the nodes that changed; the root is node 0;
// a node that no parent lists any more is gone, with its whole subtree.
//
// Thread rule: main thread (where the engine's semantics callback comes).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "shell/accessibility/semantics_node.h"

namespace tarnwick::accessibility {

inline constexpr int32_t kRootNodeID = 0;

class SemanticsTree {
 public:
  // What one update did, for the objects that stand for the nodes.
  struct Change {
    // New nodes, parents before their children.
    std::vector<int32_t> added;
    // Nodes that were there before, with what they were.
    std::vector<SemanticsNode> updated;
    // Nodes that are gone, with what they were and the parent they had (-1:
    // none); a subtree's nodes follow its top.
    struct Removed {
      SemanticsNode node;
      int32_t parent = -1;
    };
    std::vector<Removed> removed;
  };

  Change Apply(SemanticsUpdate update);

  const SemanticsNode* Find(int32_t id) const;
  // Null for the root and for unknown nodes.
  const SemanticsNode* Parent(int32_t id) const;
  size_t Size() const { return nodes_.size(); }

  // The node's rect carried through every transform up to the root's, whose
  // transform holds the device pixel ratio: physical pixels from the view's
  // top-left corner. An empty rect for an unknown node.
  Rect ViewRect(int32_t id) const;

 private:
  struct entry {
    SemanticsNode node;
    int32_t parent = -1;
  };
  std::unordered_map<int32_t, entry> nodes_;
};

// The bounding box of rect after transform.
Rect TransformRect(const Transform& transform, const Rect& rect);

}  // namespace tarnwick::accessibility

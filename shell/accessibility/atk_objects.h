// The ATK object types of the bridge: the application root, the window's
// frame, and the node objects, one GType for each set of interfaces a node can
// have, so that a client sees only the interfaces a node really offers.
//
// Each object asks its Bridge for what it shows; a node object whose node is
// gone is told so (Defunct) and from then on answers as defunct.
//
// Thread rule: main thread only.
#pragma once

#include <atk/atk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/accessibility/semantics_node.h"

namespace tarnwick::accessibility {

class Bridge;

// The interfaces beyond AtkComponent, one bit each.
enum Interfaces : unsigned {
  InterfaceAction = 1U << 0,
  InterfaceText = 1U << 1,
  InterfaceEditableText = 1U << 2,
  InterfaceValue = 1U << 3,
};

unsigned InterfacesOf(const SemanticsNode& node);
AtkRole RoleOf(const SemanticsNode& node);
// The node's states as a list, for comparing two versions of a node.
std::vector<AtkStateType> StatesOf(const SemanticsNode& node);
// The node's text as AtkText shows it (a text field's value, else its label).
const std::string& TextOf(const SemanticsNode& node);

// An action a client can do on a node: its name and what reaches the engine.
struct NodeAction {
  const char* name;
  FlutterSemanticsAction action;
  int32_t customID = -1;  // CustomAction's argument, for custom actions
};
std::vector<NodeAction> ActionsOf(const SemanticsNode& node, const Bridge& bridge);

// Makes the AtkUtil of this process answer with bridge's root and the
// toolkit's name and version; null detaches it. Before atk-bridge starts.
void InstallToolkit(Bridge* bridge);

AtkObject* NewRootObject(Bridge& bridge);
AtkObject* NewFrameObject(Bridge& bridge);
AtkObject* NewNodeObject(Bridge& bridge, int32_t id, unsigned interfaces);
// A short-lived notification of an announcement, a child of the frame.
AtkObject* NewNotificationObject(Bridge& bridge, const std::string& text);
// The interfaces the object was made with; only for node objects.
unsigned InterfacesOfObject(AtkObject* object);
// Cuts the object off its bridge: it answers as defunct from now on.
void Defunct(AtkObject* object);

}  // namespace tarnwick::accessibility

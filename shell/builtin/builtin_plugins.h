// The plugins that every run of the shell adds, as process-wide instances: the
// only place that names them. Start-up hands the ones that take it the one
// BuiltinContext (builtin_context.h) at their initialisation; the typed
// references are for what the shell drives itself (the window's keys and text,
// the settings portal, a hot restart).
// Any thread; the instances themselves follow their own headers' thread rules.
#pragma once

#include <memory>
#include <vector>

#include "shell/plugin/plugin.h"

namespace tarnwick {

class accessibilityPlugin;
class isolatePlugin;
class keyeventPlugin;
class lifecyclePlugin;
class mousecursorPlugin;
class navigationPlugin;
class platformPlugin;
class processTextPlugin;
class restorationPlugin;
class settingsPlugin;
class textinputPlugin;

// Typed references to the built-in instances.
struct Builtins {
  std::shared_ptr<navigationPlugin> navigation;
  std::shared_ptr<platformPlugin> platform;
  std::shared_ptr<keyeventPlugin> keyEvents;
  std::shared_ptr<textinputPlugin> textInput;
  std::shared_ptr<lifecyclePlugin> lifecycle;
  std::shared_ptr<accessibilityPlugin> accessibility;
  std::shared_ptr<isolatePlugin> isolate;
  std::shared_ptr<mousecursorPlugin> mouseCursor;
  std::shared_ptr<restorationPlugin> restoration;
  std::shared_ptr<settingsPlugin> settings;
  std::shared_ptr<processTextPlugin> processText;
};

// The process-wide instances, made on first use.
const Builtins& BuiltinInstances();

// The built-in plugins in the order start-up adds (and so initialises) them.
std::vector<std::shared_ptr<Plugin>> BuiltinPlugins();

}  // namespace tarnwick

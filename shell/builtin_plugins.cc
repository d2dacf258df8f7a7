/*
 * Creates the built-in plugins once per process and hands out the same instances as named members
 * or as a list of Plugin pointers. The list is taken from the named set, so both views share their
 * state.
 */
#include "shell/builtin_plugins.h"

#include "shell/accessibility.h"
#include "shell/isolate.h"
#include "shell/key_events.h"
#include "shell/lifecycle.h"
#include "shell/mousecursor.h"
#include "shell/navigation.h"
#include "shell/platform.h"
#include "shell/process_text.h"
#include "shell/restoration.h"
#include "shell/settings.h"
#include "shell/text_input.h"

namespace tarnwick {

const Builtins& BuiltinInstances() {
  // A function-local static is built on the first call, and C++ makes that thread-safe.
  static const Builtins instances = [] {
    Builtins made;
    made.navigation = std::make_shared<navigationPlugin>();
    made.platform = std::make_shared<platformPlugin>();
    made.keyEvents = std::make_shared<keyeventPlugin>();
    // The text input plugin stores these two pointers when it is constructed, so both plugins must
    // exist before this line; otherwise it would keep null pointers.
    made.textInput = std::make_shared<textinputPlugin>(made.keyEvents, made.navigation);
    made.lifecycle = std::make_shared<lifecyclePlugin>();
    made.accessibility = std::make_shared<accessibilityPlugin>();
    made.isolate = std::make_shared<isolatePlugin>();
    made.mouseCursor = std::make_shared<mousecursorPlugin>();
    made.restoration = std::make_shared<restorationPlugin>();
    made.settings = std::make_shared<settingsPlugin>();
    made.processText = std::make_shared<processTextPlugin>();
    return made;
  }();
  return instances;
}

std::vector<std::shared_ptr<Plugin>> BuiltinPlugins() {
  const Builtins& b = BuiltinInstances();
  return {
      b.navigation, b.platform,   b.textInput,   b.lifecycle,   b.keyEvents, b.accessibility,
      b.isolate,    b.mouseCursor, b.restoration, b.settings, b.processText,
  };
}

}  // namespace tarnwick

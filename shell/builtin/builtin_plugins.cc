#include "shell/builtin/builtin_plugins.h"

#include "shell/builtin/accessibility.h"
#include "shell/builtin/isolate.h"
#include "shell/builtin/key_events.h"
#include "shell/builtin/lifecycle.h"
#include "shell/builtin/mousecursor.h"
#include "shell/builtin/navigation.h"
#include "shell/builtin/platform.h"
#include "shell/builtin/process_text.h"
#include "shell/builtin/restoration.h"
#include "shell/builtin/settings.h"
#include "shell/builtin/text_input.h"

namespace tarnwick {

const Builtins& BuiltinInstances() {
  // A function-local static is initialised once even when several threads race to the first call.
  static const Builtins instances = [] {
    Builtins made;
    made.navigation = std::make_shared<navigationPlugin>();
    made.platform = std::make_shared<platformPlugin>();
    made.keyEvents = std::make_shared<keyeventPlugin>();
    // Takes two instances made above; moved before them, this line would pass null pointers.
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
      b.navigation, b.platform,    b.textInput,   b.lifecycle, b.keyEvents,   b.accessibility,
      b.isolate,    b.mouseCursor, b.restoration, b.settings,  b.processText,
  };
}

}  // namespace tarnwick

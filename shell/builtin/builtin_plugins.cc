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

std::vector<std::shared_ptr<Plugin>> BuiltinPlugins() {
  return {
      defaultNavigationPlugin, defaultPlatformPlugin,    defaultTextinputPlugin,
      defaultLifecyclePlugin,  defaultKeyeventsPlugin,   defaultAccessibilityPlugin,
      defaultIsolatePlugin,    defaultMousecursorPlugin, defaultRestorationPlugin,
      defaultSettingsPlugin,
      defaultProcessTextPlugin,
  };
}

}  // namespace tarnwick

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

/*
 * Registers fixed null answers for the framework's route reports and, when an environment variable
 * holds a route, queues a push of it. The push is not sent at start-up: it sits in the platform
 * plugin's list of ready callbacks and goes out each time that list is run.
 */
#include "shell/builtin/navigation.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <simdjson.h>

#include "shell/builtin/platform.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/plugin/json_method_codec.h"

namespace tarnwick {

Error navigationPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  internal::assertMainThread();
  channel = plugin::MethodChannel::NewMethodChannel(messenger, "flutter/navigation", plugin::JSONMethodCodec::Shared());
  auto replyNull = [](const plugin::Value&) -> Expected<plugin::Value> {
    internal::assertMainThread();
    return plugin::Value();
  };
  channel->HandleFuncSync("routeUpdated", replyNull);
  channel->HandleFuncSync("selectSingleEntryHistory", replyNull);
  // Routers of current frameworks ask for a browser-like history, which a desktop window does not keep.
  channel->HandleFuncSync("selectMultiEntryHistory", replyNull);
  channel->HandleFuncSync("routeInformationUpdated", replyNull);
  return {};
}

void arrangeInitialRoute(platformPlugin& platform, std::shared_ptr<navigationPlugin> navigation) {
  internal::assertMainThread();
  const char* variable = std::getenv("TARNWICK_ROUTE");
  // An empty variable counts as unset, so neither case prints a line.
  if (variable == nullptr || *variable == '\0') return;
  // The route travels as a JSON string, which only valid UTF-8 can be.
  if (!simdjson::validate_utf8(variable, std::strlen(variable))) {
    internal::log::Line("TARNWICK_ROUTE is not valid UTF-8: no initial route is pushed");
    return;
  }
  // The route is copied into the callback, so later changes to the environment do not touch it,
  // and the shared pointer keeps the plugin alive while the callback is registered.
  platform.addFrameworkReadyCallback([route = std::string(variable), navigation = std::move(navigation)] {
    // Looked up when the callback runs, not when it is registered; without InitPlugin there is no
    // channel and the push is skipped.
    if (!navigation->channel) return;
    DropError(navigation->channel->InvokeMethod("pushRoute", plugin::Value(route)),
              "the framework does not answer, and the only failure left is an engine already shutting down");
  });
}

}  // namespace tarnwick

#include "shell/plugin/json_arguments.h"

namespace tarnwick::plugin {

Expected<Json> ParseJSONArguments(const Value& arguments) {
  if (arguments.IsNull()) return Json();
  try {
    return Json::parse(arguments.As<RawJson>().text);
  } catch (const Json::parse_error& e) {
    return Fail(e.what());
  }
}

}  // namespace tarnwick::plugin

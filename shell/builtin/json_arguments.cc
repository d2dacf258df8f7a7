#include "shell/builtin/json_arguments.h"

#include <string>

namespace tarnwick::plugin {

Expected<Json> ParseJSONArguments(const Value& arguments) {
  if (arguments.IsNull()) return Json();
  const std::string& text = arguments.As<RawJson>().text;
  // The codec gives empty text for a call without "args": the same as null.
  if (text.empty()) return Json();
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    return Fail(e.what());
  }
}

}  // namespace tarnwick::plugin

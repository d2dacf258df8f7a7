#include "shell/plugin/json_arguments.h"

#include <optional>
#include <string>

#include "shell/plugin/json_surrogates.h"

namespace tarnwick::plugin {

Expected<Json> ParseJSONArguments(const Value& arguments) {
  if (arguments.IsNull()) return Json();
  const std::string& text = arguments.As<RawJson>().text;
  // The codec gives empty text for a call without "args": the same as null.
  if (text.empty()) return Json();
  try {
    // Lone surrogate escapes read as U+FFFD rather than failing the whole call.
    std::optional<std::string> mended = MendLoneSurrogates(text);
    return Json::parse(mended ? *mended : text);
  } catch (const Json::parse_error& e) {
    return Fail(e.what());
  }
}

}  // namespace tarnwick::plugin

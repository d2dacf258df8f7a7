/*
 * Joins a fixed prefix and the caller's hint into one Error.
 */
#include "shell/plugin/message_codec.h"

#include <string>

namespace tarnwick::plugin {

Error MessageTypeError(std::string_view hint) {
  return Error("invalid type provided to message codec: " + std::string(hint));
}

}  // namespace tarnwick::plugin

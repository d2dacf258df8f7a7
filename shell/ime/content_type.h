// What kind of text a field takes, in the input method's terms: the purpose
// (free text, digits, a password, ...) and hints (do not learn, capitalise).
// A method composes differently for each: it hands back every key of a
// password, and keeps nothing typed into a private field for its suggestions.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::ime {

struct ContentType {
  uint32_t purpose = 0;  // free form
  uint32_t hints = 0;
  bool operator==(const ContentType&) const = default;
};

struct FieldKind {
  std::string inputType;  // "TextInputType.number" and the like
  bool obscured = false;
  bool personalizedLearning = true;
  std::string capitalization;  // "TextCapitalization.words" and the like
};

ContentType ContentTypeOf(const FieldKind& field);

}  // namespace tarnwick::ime

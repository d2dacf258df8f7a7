/*
 * Turns a text field's description into the purpose number and hint bits an input method
 * understands. ContentTypeOf looks the purpose up by input type name, lets obscured override it,
 * then adds hint bits for privacy and capitalisation. It keeps no state.
 */
#include "shell/ime/content_type.h"

#include <array>
#include <string_view>
#include <utility>

namespace tarnwick::ime {
namespace {

// IBus's purposes, in its enum's order.
constexpr uint32_t kFreeForm = 0;
constexpr uint32_t kNumber = 3;
constexpr uint32_t kPhone = 4;
constexpr uint32_t kURL = 5;
constexpr uint32_t kEmail = 6;
constexpr uint32_t kName = 7;
constexpr uint32_t kPassword = 8;
constexpr uint32_t kPIN = 9;

constexpr uint32_t kHintUppercaseChars = 1U << 4;
constexpr uint32_t kHintUppercaseWords = 1U << 5;
constexpr uint32_t kHintUppercaseSentences = 1U << 6;
constexpr uint32_t kHintPrivate = 1U << 11;

uint32_t purposeOf(std::string_view inputType) {
  constexpr std::array<std::pair<std::string_view, uint32_t>, 6> purposes{{
      {"TextInputType.number", kNumber},
      {"TextInputType.phone", kPhone},
      {"TextInputType.url", kURL},
      {"TextInputType.emailAddress", kEmail},
      {"TextInputType.name", kName},
      // A password left readable is still a password: nothing to compose or learn.
      {"TextInputType.visiblePassword", kPassword},
  }};
  for (auto [name, purpose] : purposes) {
    // The whole name must match; an unlisted or empty type falls through to free form.
    if (name == inputType) return purpose;
  }
  return kFreeForm;
}

}  // namespace

ContentType ContentTypeOf(const FieldKind& field) {
  ContentType type;
  type.purpose = purposeOf(field.inputType);
  // An obscured number field becomes kPIN, 9; any other obscured field, a phone one included,
  // becomes kPassword, 8.
  if (field.obscured) type.purpose = type.purpose == kNumber ? kPIN : kPassword;
  // Hints add up: a private field that capitalises sentences gets 2048 + 64 = 2112.
  if (!field.personalizedLearning) type.hints |= kHintPrivate;
  if (field.capitalization == "TextCapitalization.characters") type.hints |= kHintUppercaseChars;
  if (field.capitalization == "TextCapitalization.words") type.hints |= kHintUppercaseWords;
  if (field.capitalization == "TextCapitalization.sentences") type.hints |= kHintUppercaseSentences;
  return type;
}

}  // namespace tarnwick::ime

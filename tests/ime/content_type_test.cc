/*
 * Checks the mapping from a text field's configuration to the purpose number and hint bits an
 * input method is told. One table drives it: each row's field goes through ContentTypeOf, and both
 * halves of the result are compared.
 */
#include "shell/ime/content_type.h"

#include <gtest/gtest.h>

namespace tarnwick::ime {
namespace {

TEST(ContentTypeTest, TheFieldsConfigurationGivesThePurposeAndHints) {
  struct typeCase {
    FieldKind field;
    ContentType want;
  };
  // The hints combine by OR: the words row with its second flag false expects bits 5 and 11
  // together, 32 + 2048 = 2080. An input type outside the known names, such as
  // "TextInputType.email", falls back to purpose 0.
  const typeCase cases[] = {
      {{"TextInputType.text", false, true, ""}, {0, 0}},
      {{"TextInputType.multiline", false, true, ""}, {0, 0}},
      {{"TextInputType.number", false, true, ""}, {3, 0}},
      {{"TextInputType.phone", false, true, ""}, {4, 0}},
      {{"TextInputType.url", false, true, ""}, {5, 0}},
      {{"TextInputType.emailAddress", false, true, ""}, {6, 0}},
      {{"TextInputType.name", false, true, ""}, {7, 0}},
      {{"TextInputType.visiblePassword", false, true, ""}, {8, 0}},
      {{"TextInputType.text", true, true, ""}, {8, 0}},
      // An obscured number is a PIN.
      {{"TextInputType.number", true, true, ""}, {9, 0}},
      {{"TextInputType.email", false, false, ""}, {0, 1U << 11}},
      {{"TextInputType.text", false, true, "TextCapitalization.characters"}, {0, 1U << 4}},
      {{"TextInputType.text", false, false, "TextCapitalization.words"}, {0, (1U << 5) | (1U << 11)}},
      {{"TextInputType.text", false, true, "TextCapitalization.sentences"}, {0, 1U << 6}},
      {{"TextInputType.text", false, true, "TextCapitalization.none"}, {0, 0}},
  };
  for (const typeCase& c : cases) {
    SCOPED_TRACE(c.field.inputType + " " + c.field.capitalization);
    const ContentType got = ContentTypeOf(c.field);
    EXPECT_EQ(got.purpose, c.want.purpose);
    EXPECT_EQ(got.hints, c.want.hints);
  }
}

}  // namespace
}  // namespace tarnwick::ime

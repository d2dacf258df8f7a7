/*
 * Checks the two functions that translate between a text field, indexed in UTF-16 units, and an
 * input method, which counts code points. Around yields the UTF-8 text near the caret with its
 * cursor and anchor, and Deletion turns an offset and a count into the UTF-16 ranges to erase.
 * Both take the same field state, where a pre-edit of -1, -1 means none, and both treat the
 * pre-edit as if it were not in the text.
 */
#include "shell/builtin/surrounding_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::surrounding {
namespace {

// One code point, but two UTF-16 units and four bytes of UTF-8, so mixing up the units changes the
// numbers.
const std::u16string kSmile = u"\U0001F600";

TEST(SurroundingTextTest, TheTextAroundTheCaretCountsCodePointsWithoutThePreedit) {
  struct aroundCase {
    const char* name;
    std::u16string text;
    // These count UTF-16 units, while the expected cursor and anchor count code points. In the
    // selection case base 3 lies behind the pair and "a", which makes the anchor 2.
    int64_t base, extent, preeditBase, preeditExtent;
    SurroundingText want;
  };
  // With the caret at 300 there are 300 characters on each side, so the expected window of twice
  // kContext holds only while kContext is at most 300.
  const std::u16string longLine(600, u'a');
  const aroundCase cases[] = {
      {"an empty field", u"", 0, 0, -1, -1, {"", 0, 0}},
      {"a caret inside", u"abc", 1, 1, -1, -1, {"abc", 1, 1}},
      {"a pair of UTF-16 units is one character", kSmile + u"a", 2, 2, -1, -1, {"\U0001F600a", 1, 1}},
      {"a selection: the caret at its extent, the anchor at its base",
       kSmile + u"ab",
       3,
       0,
       -1,
       -1,
       {"\U0001F600ab", 0, 2}},
      {"the pre-edit is left out, the caret where it starts", u"ab\u4f60\u597dc", 3, 3, 2, 4, {"abc", 2, 2}},
      {"a pre-edit after a pair", kSmile + u"\u4f60c", 3, 3, 2, 3, {"\U0001F600c", 1, 1}},
      {"the caret's paragraph only", u"one\ntwo\r\nthree", 6, 6, -1, -1, {"two", 2, 2}},
      {"a caret splitting a pair is before it", kSmile, 1, 1, -1, -1, {"\U0001F600", 0, 0}},
      {"a caret past the text is at its end", u"ab", 9, 9, -1, -1, {"ab", 2, 2}},
      {"a backward pre-edit is none", u"abc", 1, 1, 2, 1, {"abc", 1, 1}},
      {"a long line is cut around the caret",
       longLine,
       300,
       300,
       -1,
       -1,
       {std::string(2 * kContext, 'a'), static_cast<uint32_t>(kContext), static_cast<uint32_t>(kContext)}},
      {"a long selection is sent collapsed at the caret",
       longLine,
       0,
       300,
       -1,
       -1,
       {std::string(2 * kContext, 'a'), static_cast<uint32_t>(kContext), static_cast<uint32_t>(kContext)}},
  };
  for (const aroundCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SurroundingText got = Around({c.text, c.base, c.extent, c.preeditBase, c.preeditExtent});
    EXPECT_EQ(got.utf8, c.want.utf8);
    EXPECT_EQ(got.cursor, c.want.cursor);
    EXPECT_EQ(got.anchor, c.want.anchor);
  }
}

TEST(SurroundingTextTest, AWindowOfPairsIsCutBetweenCharacters) {
  std::u16string text;
  for (int i = 0; i < 300; ++i) text += kSmile;
  const SurroundingText got = Around({text, 600, 600});
  std::string want;
  // The caret is at the end of 300 pairs, so the window reaches backwards only. It holds kContext
  // whole characters, which is twice as many UTF-16 units.
  for (size_t i = 0; i < kContext; ++i) want += "\U0001F600";
  EXPECT_EQ(got.utf8, want);
  EXPECT_EQ(got.cursor, kContext);
}

// In a long paragraph only the stretch around the caret is looked at: what is
// sent is what the same stretch alone gives, with a pre-edit or without, and a
// selection reaching far back is collapsed at the caret.
TEST(SurroundingTextTest, ALongParagraphGivesWhatTheStretchAroundTheCaretGives) {
  std::u16string pairs;
  for (int i = 0; i < 300; ++i) pairs += kSmile;
  const std::u16string stretch = pairs + u"ab" + pairs;
  const std::u16string pad(50000, u'x');
  const std::u16string text = pad + stretch + pad;
  // The 300 pairs take 600 units and "a" one more.
  const int64_t caret = 601;  // between a and b
  const int64_t shift = 50000;
  const auto same = [](const SurroundingText& got, const SurroundingText& want) {
    EXPECT_TRUE(got == want) << got.utf8.size() << " bytes, cursor " << got.cursor << ", anchor " << got.anchor
                             << "; wanted " << want.utf8.size() << " bytes, cursor " << want.cursor << ", anchor "
                             << want.anchor;
  };
  const SurroundingText plain = Around({stretch, caret, caret});
  EXPECT_EQ(plain.cursor, kContext);
  same(Around({text, shift + caret, shift + caret}), plain);
  // "a" as the pre-edit.
  same(Around({text, shift + caret, shift + caret, shift + caret - 1, shift + caret}),
       Around({stretch, caret, caret, caret - 1, caret}));
  // The selection starts at unit 10, far outside the window, so the anchor falls on the cursor and
  // the result equals the one without a selection.
  same(Around({text, 10, shift + caret}), plain);
}

TEST(SurroundingTextTest, ADeletionCoversCodePointsAroundTheCaretWithinTheText) {
  using ranges = std::vector<std::pair<size_t, size_t>>;
  struct deleteCase {
    const char* name;
    std::u16string text;
    int64_t caret, preeditBase, preeditExtent;
    int32_t offset;
    uint32_t count;
    ranges want;
  };
  // INT32_MIN with UINT32_MAX still ends 2147483647 characters past the caret, so the range covers
  // the whole text and is cut to {0, 2}.
  const deleteCase cases[] = {
      {"the character before the caret", u"abc", 3, -1, -1, -1, 1, {{2, 3}}},
      {"after the caret", u"abc", 1, -1, -1, 0, 2, {{1, 3}}},
      {"a pair is deleted whole", kSmile + u"b", 3, -1, -1, -2, 1, {{0, 2}}},
      {"past the start: only what lies before the caret", u"ab", 1, -1, -1, -5, 5, {{0, 1}}},
      {"past the end: cut at the end", u"ab", 1, -1, -1, 0, 10, {{1, 2}}},
      {"wholly past the end: nothing", u"ab", 1, -1, -1, 5, 1, {}},
      {"nothing to delete", u"ab", 1, -1, -1, -1, 0, {}},
      {"the extremes neither overflow nor read past the text", u"ab", 1, -1, -1, INT32_MIN, UINT32_MAX, {{0, 2}}},
      {"before a pre-edit", u"ab\u4f60c", 3, 2, 3, -1, 1, {{1, 2}}},
      {"after a pre-edit", u"ab\u4f60c", 3, 2, 3, 0, 1, {{3, 4}}},
      {"on both sides of a pre-edit, the later first", u"ab\u4f60c", 3, 2, 3, -1, 2, {{3, 4}, {1, 2}}},
      {"a pre-edit after a pair", kSmile + u"\u4f60", 3, 2, 3, -1, 1, {{0, 2}}},
  };
  for (const deleteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Deletion({c.text, c.caret, c.caret, c.preeditBase, c.preeditExtent}, c.offset, c.count), c.want);
  }
}

}  // namespace
}  // namespace tarnwick::surrounding

#include "shell/clipboard/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::clipboard {
namespace {

TEST(ClipboardTextTest, Latin1BecomesUTF8ByteForByte) {
  // What an owner that offers only STRING sends for "café üß © ÿ end".
  EXPECT_EQ(latin1ToUTF8("caf\xE9 \xFC\xDF \xA9 \xFF end"), "café üß © ÿ end");
  EXPECT_EQ(latin1ToUTF8(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(latin1ToUTF8(""), "");
}

TEST(ClipboardTextTest, UTF8BecomesLatin1WithQuestionMarksForTheRest) {
  struct latin1Case {
    std::string utf8;
    std::string latin1;
  };
  for (const latin1Case& c : {
           latin1Case{"café üß © ÿ end", "caf\xE9 \xFC\xDF \xA9 \xFF end"},
           latin1Case{"€ 世界 😀", "? ?? ?"},
           // Each malformed sequence is one character that Latin-1 lacks.
           latin1Case{"ok \xFF\xFE end", "ok ?? end"},
           latin1Case{"cut \xE2\x82", "cut ?"},
       }) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(utf8ToLatin1(c.utf8), c.latin1);
  }
}

TEST(ClipboardTextTest, MalformedUTF8BecomesReplacementCharacters) {
  EXPECT_EQ(validUTF8("grüß dich"), "grüß dich");
  EXPECT_EQ(validUTF8("ok \xFF\xFE end"), "ok \uFFFD\uFFFD end");
  EXPECT_EQ(validUTF8(""), "");
}

}  // namespace
}  // namespace tarnwick::clipboard

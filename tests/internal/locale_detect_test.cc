/*
 * Runs locale detection against a made-up environment and a scratch directory, so the settings of
 * the machine do not matter. Each case builds a Sources value from a map of variables and the path
 * of a system locale.conf, then compares the tags or the error text. Detect looks for the language
 * of messages and may return several tags; DetectTimeLocale returns at most one. The environment
 * comes first, then the files under XDG_CONFIG_HOME, HOME and the system directory, in that order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/internal/locale.h"

namespace tarnwick::internal::locale {
namespace {

namespace fs = std::filesystem;

// A scratch directory with the three places a locale.conf may live.
class LocaleDetectTest : public testing::Test {
 protected:
  // The process id keeps test processes running at the same time apart, and the first remove_all
  // clears what an earlier process with the same id may have left. The directories must exist
  // before write is called, because an ofstream creates files but no directories.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("locale_detect_test." + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "xdg");
    fs::create_directories(root_ / "home" / ".config");
    fs::create_directories(root_ / "etc");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The temporary stream closes at the end of the statement, so the text is on disk before
  // detection reads it. An existing file is replaced, not appended to.
  void write(const fs::path& relative, const std::string& text) { std::ofstream(root_ / relative) << text; }

  // A variable given by the case is kept, since try_emplace inserts only missing keys. An empty
  // string therefore stays a variable that is set but empty, while the marker "<unset>" removes
  // the variable altogether.
  Sources sources(std::map<std::string, std::string> env) {
    // The user directories point into the scratch tree unless a case says otherwise.
    env.try_emplace("XDG_CONFIG_HOME", (root_ / "xdg").string());
    env.try_emplace("HOME", (root_ / "home").string());
    for (auto it = env.begin(); it != env.end();) it = it->second == "<unset>" ? env.erase(it) : std::next(it);
    // The map is captured by value because the lookup function outlives this call's parameter.
    return Sources{[env](const std::string& name) -> std::optional<std::string> {
                     auto it = env.find(name);
                     if (it == env.end()) return std::nullopt;
                     return it->second;
                   },
                   root_ / "etc" / "locale.conf"};
  }

  fs::path root_;
};

TEST_F(LocaleDetectTest, EnvironmentSources) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> want;
  };
  // LANGUAGE is a list split at colons, with empty parts skipped: ":sv::nb:" gives sv and nb.
  // Without it, the first non-empty value of LC_ALL, LC_MESSAGES and LANG decides and gives one
  // tag. An empty variable counts as unset, and C or POSIX becomes en_US.
  const std::vector<Case> cases = {
      {{{"LANGUAGE", "fr_CA:de_DE"}, {"LANG", "es_ES.UTF-8"}}, {"fr_CA", "de_DE"}},
      {{{"LANGUAGE", "pt-BR"}}, {"pt-BR"}},
      {{{"LANGUAGE", ":sv::nb:"}}, {"sv", "nb"}},
      {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, {"de_DE"}},
      {{{"LANG", "de_DE.UTF-8"}}, {"de_DE"}},
      {{{"LANG", "C"}}, {"en_US"}},
      {{{"LANG", "C.UTF-8"}}, {"en_US"}},
      {{{"LC_ALL", "POSIX"}}, {"en_US"}},
      {{{"LC_ALL", "it_IT.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"it_IT"}},
      {{{"LC_MESSAGES", "nl_NL"}, {"LANG", "de_DE.UTF-8"}}, {"nl_NL"}},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ja_JP.eucJP"}}, {"ja_JP"}},
      // The modifier may name the script: it stays for the tag parser, the codeset goes.
      {{{"LANG", "sr_RS.UTF-8@latin"}}, {"sr_RS@latin"}},
      {{{"LANG", "de_DE@euro"}}, {"de_DE@euro"}},
      {{{"LANGUAGE", "sr@latin:sr"}}, {"sr@latin", "sr"}},
  };
  write("etc/locale.conf", "LANG=ko_KR.UTF-8\n");  // never reached: the environment wins
  for (const auto& c : cases) {
    auto got = Detect(sources(c.env));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(LocaleDetectTest, LocaleConfFiles) {
  struct Case {
    std::map<std::string, std::string> files;  // relative path -> text
    std::map<std::string, std::string> env;
    std::string want;  // the one tag, or the error text
  };
  // Within a file LC_MESSAGES beats LANG wherever it stands, quotes are stripped, and an empty
  // value does not hide another one. Between files the more personal one wins: with both home and
  // xdg present, sv_SE from xdg is the result.
  const std::vector<Case> cases = {
      {{{"etc/locale.conf", "LANG=de_DE.UTF-8\n"}}, {}, "de_DE"},
      {{{"etc/locale.conf", "LANG=\"fr_FR.UTF-8\"\n"}}, {}, "fr_FR"},
      {{{"etc/locale.conf", "LANG=C\n"}}, {}, "en_US"},
      {{{"etc/locale.conf", "# comment\nLANG=es_ES.UTF-8\nLC_MESSAGES=ca_ES.UTF-8\n"}}, {}, "ca_ES"},
      {{{"etc/locale.conf", "LANG=es_ES\nLC_ALL=\"\"\n"}}, {}, "es_ES"},
      {{{"etc/locale.conf", "LANG=a=b\nLANG=\nLANG=pl_PL\n"}}, {}, "pl_PL"},
      {{{"etc/locale.conf", "LANG=de_DE\n"}, {"home/.config/locale.conf", "LANG=fi_FI\n"}}, {}, "fi_FI"},
      {{{"home/.config/locale.conf", "LANG=fi_FI\n"}, {"xdg/locale.conf", "LANG=sv_SE\n"}}, {}, "sv_SE"},
      {{{"etc/locale.conf", "LANG=de_DE\n"}, {"home/.config/locale.conf", "LANG=fi_FI\n"}},
       {{"HOME", "<unset>"}, {"XDG_CONFIG_HOME", "<unset>"}},
       "de_DE"},
      // The first file that exists decides, even when it names no locale.
      {{{"etc/locale.conf", "LANG=de_DE\n"}, {"xdg/locale.conf", "KEYMAP=de\n"}}, {}, "detect: not detected"},
      {{}, {}, "detect: not detected"},
  };
  for (const auto& c : cases) {
    // Files of the previous case would otherwise take part in this one. Removing a file that does
    // not exist is no error for fs::remove.
    for (const char* file : {"etc/locale.conf", "home/.config/locale.conf", "xdg/locale.conf"})
      fs::remove(root_ / file);
    for (const auto& [path, text] : c.files) write(path, text);
    auto got = Detect(sources(c.env));
    // One string stands for either outcome, so a case that expects an error fails with the tag it
    // got, and the other way round.
    std::string text = got ? got->front() : got.error().Text();
    EXPECT_EQ(text, c.want) << "files: " << c.files.size();
    if (got) {
      EXPECT_EQ(got->size(), 1u);
    }
  }
}

TEST_F(LocaleDetectTest, EmptyOrRelativeUserDirectoriesAreNotTheCurrentDirectory) {
  // Files that an empty XDG_CONFIG_HOME or a relative HOME would name from here.
  fs::create_directories(root_ / "cwd" / "relative" / ".config");
  // Each file has its own tag, so a wrong result tells which path was followed: xx_XX for
  // XDG_CONFIG_HOME, yy_YY for an empty HOME and zz_ZZ for the relative one.
  write("cwd/locale.conf", "LANG=xx_XX\n");
  write("cwd/.config/locale.conf", "LANG=yy_YY\n");
  write("cwd/relative/.config/locale.conf", "LANG=zz_ZZ\n");
  write("etc/locale.conf", "LANG=de_DE\n");
  // The current directory belongs to the whole process. It must be restored before TearDown
  // deletes the tree, so the loop uses EXPECT, which does not return early.
  const fs::path saved = fs::current_path();
  fs::current_path(root_ / "cwd");
  for (const auto& env : std::vector<std::map<std::string, std::string>>{
           {{"XDG_CONFIG_HOME", ""}, {"HOME", ""}},
           {{"XDG_CONFIG_HOME", "."}, {"HOME", "relative"}},
       }) {
    auto got = Detect(sources(env));
    EXPECT_EQ(got ? got->front() : got.error().Text(), "de_DE")
        << "XDG_CONFIG_HOME '" << env.at("XDG_CONFIG_HOME") << "', HOME '" << env.at("HOME") << "'";
  }
  fs::current_path(saved);
}

TEST_F(LocaleDetectTest, UnreadableLocaleConfIsAnError) {
  fs::create_symlink("locale.conf", root_ / "xdg" / "locale.conf");  // a link to itself: exists, cannot be opened
  // A valid system file is present, so the error shows that detection stops at a file it cannot
  // open instead of trying the next one.
  write("etc/locale.conf", "LANG=de_DE\n");
  auto got = Detect(sources({}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "detect via locale conf: " + (root_ / "xdg" / "locale.conf").string() +
                                    ": Too many levels of symbolic links");
}

TEST_F(LocaleDetectTest, ALocaleConfThatIsNoSmallRegularFileIsPassedOverWithALine) {
  const fs::path conf = root_ / "xdg" / "locale.conf";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      // Reading a FIFO would wait for a writer for ever, /dev/zero would never end.
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", conf); }, "not a regular file"},
      {"a directory", [&] { fs::create_directories(conf); }, "not a regular file"},
      {"a file over 64 KiB", [&] { write("xdg/locale.conf", "LANG=sv_SE\n" + std::string(70000, '#')); },
       "larger than 65536 bytes"},
  };
  // The home file is next in the search after xdg, so fi_FI proves that the search went on past
  // the rejected entry.
  write("home/.config/locale.conf", "LANG=fi_FI\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry may be a directory, hence remove_all. For a symbolic link it removes the link
    // itself and leaves /dev/zero alone.
    fs::remove_all(conf);
    c.make();
    testing::internal::CaptureStdout();
    auto got = Detect(sources({}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tarnwick: ignoring the locale file " + conf.string() + ": " + c.reason + "\n");
    EXPECT_EQ(got ? got->front() : got.error().Text(), "fi_FI");
  }
  fs::remove_all(conf);
}

// Times follow LC_TIME: LANGUAGE and LC_MESSAGES, which name the language of
// messages, never choose the clock.
TEST_F(LocaleDetectTest, TimeLocale) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string conf;  // the system's locale.conf; empty: none
    std::optional<std::string> want;
  };
  // The order is LC_ALL, LC_TIME, LANG, with empty values skipped, in the environment first and
  // then in the file. Unlike in Detect, the modifier is dropped: sr_RS@latin gives sr_RS, and
  // "@euro" has nothing left, so there is no result.
  const std::vector<Case> cases = {
      {{{"LC_TIME", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "", "de_DE"},
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}, "", "fr_FR"},
      {{{"LANGUAGE", "ja"}, {"LC_MESSAGES", "ko_KR"}, {"LANG", "en_GB.UTF-8"}}, "", "en_GB"},
      {{{"LC_ALL", ""}, {"LC_TIME", ""}, {"LANG", "sv_SE"}}, "", "sv_SE"},
      {{{"LC_TIME", "de_DE.UTF-8@euro"}}, "", "de_DE"},
      {{{"LC_TIME", "sr_RS@latin"}}, "", "sr_RS"},
      {{{"LANG", "C.UTF-8"}}, "", "en_US"},
      {{{"LANGUAGE", "de"}}, "LC_MESSAGES=de_DE\nLC_TIME=\"ja_JP.UTF-8\"\nLANG=en_US\n", "ja_JP"},
      {{}, "LANG=en_IE.UTF-8\n", "en_IE"},
      {{{"LC_MESSAGES", "de_DE"}}, "LC_MESSAGES=de_DE\n", std::nullopt},
      {{}, "", std::nullopt},
      {{{"LC_TIME", "@euro"}}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Only the system file needs clearing, as no case here writes to the user directories, which
    // SetUp left empty.
    fs::remove(root_ / "etc" / "locale.conf");
    if (!c.conf.empty()) write("etc/locale.conf", c.conf);
    EXPECT_EQ(DetectTimeLocale(sources(c.env)), c.want) << "conf: " << c.conf;
  }
}

}  // namespace
}  // namespace tarnwick::internal::locale

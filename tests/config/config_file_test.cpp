/*
 * Checks how a config file on disk becomes a list of key, value and line settings, and how those
 * reach the program's options. The fixture's tests put content at one fixed path in a scratch
 * folder, run the reader on it with the command line's own validator, and compare the settings or
 * the error text. Most messages are compared whole, so changing their wording or line numbers
 * breaks these tests. The choice of the path itself is tested apart, from plain arguments.
 */
#include "config/config_file.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli/validate.h"
#include "testing/scoped_env.h"
#include "testing/scratch_dir.h"
#include "testing/special_files.h"

namespace vandrel::config {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Sets an environment variable for one test and puts the old value back.
using vandrel::testing::ScopedEnv;

class ConfigFile : public ::testing::Test {
 protected:
  // The file sits one folder below the scratch directory, so a test can remove or replace that
  // folder without touching the scratch directory itself.
  std::string path() const { return dir.path("vandrel/config.toml"); }
  // Called without creating the folder first, so it relies on writeFile making missing parents.
  void write(std::string_view content) const { testing::writeFile(path(), content); }
  // The validator is handed in, which is why errors about a value name the flag, as in --lang,
  // although the value came from the file.
  Result<std::vector<FileSetting>> read() const {
    return readConfigFile(path(), cli::validateOptions);
  }
  // The error of reading, "" when it succeeded.
  std::string error() const {
    // Reads the file afresh on every call, so a test can change the file or HOME and call again.
    // Comparing the result with "" asserts success.
    auto settings = read();
    return settings ? "" : settings.error().text();
  }

  testing::ScratchDir dir;
  // Pins HOME so that the expansion of a tilde has a known result whoever runs the tests.
  ScopedEnv home{"HOME", "/home/u"};
};

TEST_F(ConfigFile, ReadsEverySettingIntoItsOptionInLineOrder) {
  write(R"(# defaults for the camera card
source = "/media/card/DCIM"
target = "/srv/albums"
lang = "en"
geocoder = "offline"
geocoder-url = "http://127.0.0.1:8080"
geocode-cache = "/var/cache/geo.json"

geohash-precision = 12
segment-gap-minutes = 2147483647
collision-mode = "ask"
"copier" = 'rclone'
)");
  auto settings = read();
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->size(), 10u);
  EXPECT_EQ(settings->front(), (FileSetting{"source", "/media/card/DCIM", 2}));
  // A quoted key and a single-quoted value are ordinary TOML and yield the same text as the bare
  // and double-quoted forms.
  EXPECT_EQ(settings->back(), (FileSetting{"copier", "rclone", 12}));

  Options options;
  // Reading leaves the options alone; they change only when each setting is applied.
  for (const auto& setting : *settings) applySetting(setting, options);
  EXPECT_EQ(options.Source, "/media/card/DCIM");
  EXPECT_EQ(options.Target, "/srv/albums");
  EXPECT_EQ(options.Lang, "en");
  EXPECT_EQ(options.Geocoder, "offline");
  EXPECT_EQ(options.GeocoderUrl, "http://127.0.0.1:8080");
  EXPECT_EQ(options.GeocodeCache, "/var/cache/geo.json");
  EXPECT_EQ(options.GeohashPrecision, 12);
  EXPECT_EQ(options.SegmentGapMinutes, 2147483647);
  EXPECT_EQ(options.CollisionMode, "ask");
  EXPECT_EQ(options.Copier, "rclone");
  // The flags keep their built-in defaults.
  EXPECT_FALSE(options.Confirm);
  EXPECT_FALSE(options.Reimport);
}

TEST_F(ConfigFile, HasNoSettingsWhenEmptyOrMissing) {
  // The last content is a lone UTF-8 byte order mark, which must count as an empty file and not as
  // a syntax error.
  for (const std::string content : {"", "\n# nothing set yet\n\n", "\xEF\xBB\xBF"}) {
    write(content);
    auto settings = read();
    ASSERT_TRUE(settings) << settings.error().text();
    EXPECT_THAT(*settings, IsEmpty());
  }
  // A config file is optional: a missing file, and below also a missing folder, gives an empty
  // list and no error.
  fs::remove(path());
  auto missing = read();
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_THAT(*missing, IsEmpty());
  fs::remove_all(dir.path("vandrel"));
  EXPECT_EQ(error(), "");
}

TEST_F(ConfigFile, NamesTheFileAndLineOfAFault) {
  // The two out of range cases guard the conversion to int: 2147483648 is one above its maximum,
  // and -4294967303 cut to 32 bits would be -7. The check must come before narrowing, so that the
  // message shows the number as written. A dotted key such as target.path makes target a table,
  // hence the type error.
  const struct {
    std::string content;
    std::string message;  // after "config file <path>, line "
  } cases[] = {
      {"lang = \"en\"\ntargt = \"/srv\"\n", R"(2: unknown key "targt")"},
      {"[vandrel]\ntarget = \"/srv\"\n", R"(1: unknown key "vandrel")"},
      {"confirm = true\n", R"(1: unknown key "confirm")"},
      // The first fault in the file, not in the order of the keys.
      {"\nzz = 1\naa = 1\n", R"(2: unknown key "zz")"},
      {"geohash-precision = \"7\"\n",
       R"(1: key "geohash-precision" must be an integer, not a string)"},
      {"segment-gap-minutes = 90.0\n",
       R"(1: key "segment-gap-minutes" must be an integer, not a floating-point)"},
      {"target = 5\n", R"(1: key "target" must be a string, not an integer)"},
      {"copier = [\"rclone\"]\n", R"(1: key "copier" must be a string, not an array)"},
      {"target.path = \"/srv\"\n", R"(1: key "target" must be a string, not a table)"},
      {"lang = true\n", R"(1: key "lang" must be a string, not a boolean)"},
      // Values are checked as the options are.
      {"\n\nlang = \"fr\"\n", R"(3: unsupported --lang "fr" (use de|en))"},
      {"geohash-precision = 13\n", "1: unsupported --geohash-precision 13 (use 1..12)"},
      {"segment-gap-minutes = 0\n", "1: unsupported --segment-gap-minutes 0 (must be >= 1)"},
      {"segment-gap-minutes = 2147483648\n",
       "1: unsupported --segment-gap-minutes 2147483648 (out of range)"},
      {"geohash-precision = -4294967303\n",
       "1: unsupported --geohash-precision -4294967303 (out of range)"},
      {"collision-mode = \"Suffix\"\n",
       R"(1: unsupported --collision-mode "Suffix" (use suffix|ask|fail))"},
      {"geocoder-url = \"ftp://example.org\"\n",
       R"(1: unsupported --geocoder-url "ftp://example.org" (use an http or https address))"},
      {"copier = \"cp\"\n", R"(1: unsupported --copier "cp" (use builtin|rclone))"},
  };
  // Only one fault is reported per read, so the content with both zz and aa yields just the
  // message for zz.
  for (const auto& c : cases) {
    write(c.content);
    EXPECT_EQ(error(), "config file " + path() + ", line " + c.message) << c.content;
  }
}

// The TOML reader's own words follow the line.
TEST_F(ConfigFile, NamesTheLineOfATomlError) {
  const struct {
    std::string content;
    int line;
  } cases[] = {
      {"lang = \"en\"\nlang = \"de\"\n", 2},  // a key given twice
      {"\nlang = en\n", 2},
      {"target = \"/srv\ncopier = \"rclone\"\n", 1},
      {"geohash-precision = 7 8\n", 1},
  };
  for (const auto& c : cases) {
    write(c.content);
    EXPECT_THAT(error(), StartsWith(fmt::format("config file {}, line {}: error while parsing ",
                                                path(), c.line)))
        << c.content;
  }
}

TEST_F(ConfigFile, ExpandsATildeInPathsAsTheShellWould) {
  // Only a lone tilde or one followed by a slash stands for HOME; ~other stays as written.
  write(R"(source = "~"
target = "~/Albums"
geocode-cache = "~other/geo.json"
)");
  auto settings = read();
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_THAT(*settings, ElementsAre(FileSetting{"source", "/home/u", 1},
                                     FileSetting{"target", "/home/u/Albums", 2},
                                     FileSetting{"geocode-cache", "~other/geo.json", 3}));

  ScopedEnv noHome("HOME", nullptr);
  EXPECT_EQ(error(),
            "config file " + path() + R"(, line 1: unsupported --source "~" (HOME is not set))");
}

TEST_F(ConfigFile, RefusesWhatIsNoReadableFileNamingIt) {
  // A dangling link is an error although a missing file is not: something is at the path, but it
  // leads nowhere.
  const struct {
    testing::SpecialFile kind;
    std::string problem;
  } cases[] = {
      {testing::SpecialFile::directory, " is a directory"},
      // A pipe without a writer must not make the read wait for one.
      {testing::SpecialFile::namedPipe, " is not a regular file"},
      {testing::SpecialFile::socket, " is not a regular file"},
      {testing::SpecialFile::danglingLink, ": no such file or directory"},
  };
  for (const auto& c : cases) {
    // The previous case left its special file at the path, so the folder is cleared and made again
    // before the next one.
    fs::remove_all(dir.path("vandrel"));
    fs::create_directories(dir.path("vandrel"));
    ASSERT_TRUE(testing::makeSpecialFile(c.kind, path())) << specialFileName(c.kind);
    EXPECT_EQ(error(), "config file " + path() + c.problem) << specialFileName(c.kind);
  }

  fs::remove_all(dir.path("vandrel"));
  // Here a parent of the path is a plain file, which is reported, unlike a parent that is missing.
  testing::writeFile(dir.path("vandrel"), "a file where the folder should be");
  EXPECT_EQ(error(), "config file " + path() + ": not a directory");

  // The plain file has to go before write can create a folder of that name.
  fs::remove(dir.path("vandrel"));
  // One byte over the limit. The content is a single long TOML comment, so nothing but its size
  // can cause the refusal.
  write(std::string(kMaxConfigFileBytes + 1, '#'));
  EXPECT_EQ(error(), "config file " + path() + " is larger than 65536 bytes");
}

TEST_F(ConfigFile, RefusesAFileItMayNotRead) {
  // Permission bits do not hold root back, so the read would succeed there and the test would
  // fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write("lang = \"en\"\n");
  fs::permissions(path(), fs::perms::none);
  EXPECT_EQ(error(), "config file " + path() + ": permission denied");
}

TEST_F(ConfigFile, FollowsALinkToTheFile) {
  testing::writeFile(dir.path("dotfiles/vandrel.toml"), "lang = \"en\"\n");
  fs::create_directories(dir.path("vandrel"));
  // The check for a regular file applies to what the link points at, so a config kept elsewhere
  // and linked here is read normally.
  fs::create_symlink(dir.path("dotfiles/vandrel.toml"), path());
  auto settings = read();
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_THAT(*settings, ElementsAre(FileSetting{"lang", "en", 1}));
}

TEST(ConfigFilePath, PrefersAnAbsoluteXdgConfigHomeOverHome) {
  // An empty or relative first value counts as unset and falls back to the home folder with
  // .config added. A trailing slash is not doubled: "/x/config/" gives the same path as
  // "/x/config", and "/" gives "/vandrel/config.toml". With neither value usable there is no path
  // at all.
  const struct {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  } cases[] = {
      {"/x/config", "/home/u", "/x/config/vandrel/config.toml"},
      {"/x/config/", "/home/u", "/x/config/vandrel/config.toml"},
      {nullptr, "/home/u", "/home/u/.config/vandrel/config.toml"},
      {"", "/home/u/", "/home/u/.config/vandrel/config.toml"},
      {"relative/config", "/home/u", "/home/u/.config/vandrel/config.toml"},
      {"/", "/home/u", "/vandrel/config.toml"},
      {nullptr, "/", "/.config/vandrel/config.toml"},
      {"/x/config", nullptr, "/x/config/vandrel/config.toml"},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Null pointers are replaced by a word, since a null C string must not be streamed.
    EXPECT_EQ(configFilePath(c.xdg, c.home), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
}  // namespace vandrel::config

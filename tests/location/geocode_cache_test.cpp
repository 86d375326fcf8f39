/*
 * Checks the geocode cache from its key to its file on disk: how a language and a position become
 * a key, how a save lays out and replaces the file, and which contents a load accepts. Tests that
 * touch files work in a scratch directory of their own and compare bytes, modes, error texts or
 * directory entries afterwards. What is saved must load again unchanged, and a refused save must
 * leave the path as it found it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "location/location.h"
#include "testing/scratch_dir.h"
#include "testing/special_files.h"

namespace vandrel::location {
namespace {

using vandrel::testing::readFile;
using vandrel::testing::ScratchDir;
using vandrel::testing::writeFile;

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// stat follows a symbolic link, so the mode is that of the file behind it. The mask keeps the
// permission, set-id and sticky bits and drops those for the kind of file.
mode_t permissions(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Sets the file creation mask for one test and puts the old one back.
class Umask {
 public:
  // umask sets the new mask and returns the one before it, which is kept for the destructor. The
  // mask belongs to the whole process, so leaving it changed would alter the files that later
  // tests create.
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }

 private:
  mode_t old;
};

TEST(CacheKey, RoundsToFourDecimalsAndNormalisesTheLanguage) {
  struct Case {
    std::string lang;
    double lat, lon;
    std::string key;
  };
  // The language loses outer blanks and capitals, so " DE\t" and "de" share a key. A position is
  // rounded, not cut off: -7.74906 gives -7.7491. -0.00001 rounds to zero but keeps its sign, so
  // "-0.0000" and "0.0000" are different keys.
  for (const auto& c : std::vector<Case>{
           {"de", 46.0207, 7.7491, "46.0207,7.7491|de"},
           {"de", -0.00001, 8, "-0.0000,8.0000|de"},
           {" DE\t", -0.00001, 8, "-0.0000,8.0000|de"},
           {"fr", 46.02074, -7.74906, "46.0207,-7.7491|fr"},
           {"", 0, 0, "0.0000,0.0000|"},
       }) {
    EXPECT_EQ(cacheKey(c.lang, c.lat, c.lon), c.key) << c.lang << " " << c.lat << "," << c.lon;
  }
}

TEST(SaveCache, WritesSortedMembersWithTwoSpacesAndNoFinalNewline) {
  ScratchDir dir;
  // Given with 47 first, so the order in the file cannot come from the order here. The empty name
  // is an entry like the others and must be written. The third name needs its quotes and backslash
  // escaped, while its UTF-8 bytes stay as they are.
  const Cache cache{{"47.0000,8.0000|de", ""},
                    {"46.0207,7.7491|de", "Zermatt Schweiz"},
                    {"46.1000,7.7000|de", "T\xC3\xA4sch \"Dorf\" \\ x"}};
  ASSERT_TRUE(saveCache(dir.path("geocode.json"), cache));
  EXPECT_EQ(readFile(dir.path("geocode.json")),
            "{\n"
            "  \"46.0207,7.7491|de\": \"Zermatt Schweiz\",\n"
            "  \"46.1000,7.7000|de\": \"T\xC3\xA4sch \\\"Dorf\\\" \\\\ x\",\n"
            "  \"47.0000,8.0000|de\": \"\"\n"
            "}");

  ASSERT_TRUE(saveCache(dir.path("empty.json"), {}));
  EXPECT_EQ(readFile(dir.path("empty.json")), "{}");

  auto loaded = loadCache(dir.path("geocode.json"));
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, cache);
}

TEST(SaveCache, CreatesMissingDirectoriesAndANewFileWithStandardModes) {
  ScratchDir dir;
  // Fixes the mask so that the expected modes do not depend on who runs the tests: 0777 without
  // 022 is 0755 for directories, and 0666 without 022 is 0644 for the file.
  Umask mask(022);
  const std::string path = dir.path("a/b/geocode.json");
  ASSERT_TRUE(saveCache(path, {{"1.0000,2.0000|de", "X"}}));
  EXPECT_EQ(permissions(dir.path("a")), 0755);
  EXPECT_EQ(permissions(dir.path("a/b")), 0755);
  EXPECT_EQ(permissions(path), 0644);
  // Nothing but the cache file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path("a/b")), {}), 1);
}

TEST(SaveCache, KeepsTheModeOfAnExistingFileAndFollowsALink) {
  ScratchDir dir;
  const std::string real = dir.path("real.json");
  writeFile(real, "{}");
  ::chmod(real.c_str(), 0600);
  fs::create_symlink(real, dir.path("link.json"));

  // Saves by way of the link. Putting a new file in the link's place would leave real.json at its
  // old "{}", and a new file with the standard mode would open the names to other users.
  ASSERT_TRUE(saveCache(dir.path("link.json"), {{"k", "v"}}));
  EXPECT_TRUE(fs::is_symlink(dir.path("link.json")));
  EXPECT_EQ(readFile(real), "{\n  \"k\": \"v\"\n}");
  EXPECT_EQ(permissions(real), 0600);
}

TEST(SaveCache, FailsWhenAParentIsAFile) {
  ScratchDir dir;
  writeFile(dir.path("plain"), "x");
  // A directory is needed where a file stands. The error names that parent and not the cache file,
  // since the parent is what blocks the save.
  auto saved = saveCache(dir.path("plain/geocode.json"), {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "mkdir " + dir.path("plain") + ": not a directory");
}

// An empty path turns the file off and is no error: loading gives an empty cache and saving
// reports success.
TEST(CacheFile, EmptyPathReadsAndWritesNothing) {
  auto loaded = loadCache("");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
  EXPECT_TRUE(saveCache("", {{"k", "v"}}));
}

TEST(LoadCache, StartsEmptyWithoutContent) {
  ScratchDir dir;
  // A missing file, one without a single byte and one holding just null count as a cache with
  // nothing in it, so a first run needs no preparation.
  writeFile(dir.path("empty.json"), "");
  writeFile(dir.path("null.json"), " null\n");
  for (const char* name : {"missing.json", "empty.json", "null.json"}) {
    auto loaded = loadCache(dir.path(name));
    ASSERT_TRUE(loaded) << name << ": " << loaded.error().text();
    EXPECT_TRUE(loaded->empty()) << name;
  }
}

TEST(LoadCache, RejectsWhatIsNotAnObjectOfTexts) {
  ScratchDir dir;
  struct Case {
    std::string content, error;
  };
  // A null as a value is refused here, although a null as the whole content is accepted as an
  // empty cache.
  for (const auto& c : std::vector<Case>{
           {"{\"a\": \"b\"", "parse error"},
           {"not json", "parse error"},
           {"{\"a\": 1}", "type must be string, but is number"},
           {"{\"a\": null}", "type must be string, but is null"},
           {"{\"a\": {\"b\": \"c\"}}", "type must be string, but is object"},
           {"[\"a\"]", "type must be object, but is array"},
           {"\"text\"", "type must be object, but is string"},
       }) {
    writeFile(dir.path("cache.json"), c.content);
    auto loaded = loadCache(dir.path("cache.json"));
    ASSERT_FALSE(loaded) << c.content;
    // Which file, what to do about it, then the reader's own words.
    EXPECT_THAT(loaded.error().text(),
                ::testing::StartsWith("geocode cache " + dir.path("cache.json") +
                                      " is not a JSON object of place names (fix the file, or "
                                      "delete it to start an empty cache): [json.exception."))
        << c.content;
    EXPECT_THAT(loaded.error().text(), HasSubstr(c.error)) << c.content;
  }
}

// A file of nothing but "[" (under the size limit) is refused at once,
// before a reader would build millions of nested arrays.
TEST(LoadCache, RefusesDeepNestingWithoutReadingItWhole) {
  ScratchDir dir;
  // These are 8388608 brackets. The first two open the permitted levels and the third would open
  // one more, which is why the error gives byte 3.
  writeFile(dir.path("cache.json"), std::string(std::size_t{8} << 20, '['));
  auto loaded = loadCache(dir.path("cache.json"));
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().text(),
              ::testing::EndsWith("delete it to start an empty cache): nested deeper than 2 "
                                  "levels at byte 3"));
  // Brackets inside a text are not nesting: this is one object with one member, and the depth
  // check has to step over the quoted ones.
  writeFile(dir.path("cache.json"), R"({"a [{": "b]}"})");
  auto quoted = loadCache(dir.path("cache.json"));
  ASSERT_TRUE(quoted) << quoted.error().text();
  EXPECT_EQ(quoted->at("a [{"), "b]}");
}

// Whatever else the path names stays as it was: a rename over /dev/null would
// have replaced the device with a file.
TEST(SaveCache, RefusesWhatIsNotARegularFileAndLeavesItAlone) {
  using enum vandrel::testing::SpecialFile;
  const struct {
    vandrel::testing::SpecialFile kind;
    std::function<std::string(const std::string&)> refusal;
  } cases[] = {
      {namedPipe, [](auto& p) { return p + " is a named pipe, not a regular file"; }},
      {socket, [](auto& p) { return p + " is a socket, not a regular file"; }},
      {directory, [](auto& p) { return p + " is a directory, not a regular file"; }},
      {device, [](auto& p) { return p + " is a character device, not a regular file"; }},
      {linkToDevice,
       [](auto& p) {
         return p + " leads to " + p + ".device, a character device, not a regular file";
       }},
      {danglingLink,
       [](auto& p) {
         return p + " is a symbolic link that cannot be followed: no such file or directory";
       }},
  };
  std::string notMade;
  for (const auto& c : cases) {
    SCOPED_TRACE(vandrel::testing::specialFileName(c.kind));
    ScratchDir dir;
    const std::string path = dir.path("geocode.json");
    // Only root may make device nodes, and not in every container.
    if (!vandrel::testing::makeSpecialFile(c.kind, path)) {
      notMade += std::string(" ") + std::string(vandrel::testing::specialFileName(c.kind)) + ";";
      continue;
    }
    const auto before = vandrel::testing::stampOf(path);
    // Counted instead of taken to be one, because a link to a device has its target beside it in
    // the same directory.
    const auto entriesBefore = std::distance(fs::directory_iterator(dir.root()), {});

    auto saved = saveCache(path, {{"1.0000,2.0000|de", "X"}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "geocode cache " + c.refusal(path));
    EXPECT_EQ(vandrel::testing::stampOf(path), before);
    // No temporary is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.root()), {}), entriesBefore);
  }
  // Reports the test as skipped and names the kinds, so that a gap in what was tried does not look
  // like a full pass.
  if (!notMade.empty()) GTEST_SKIP() << "could not make, so did not try:" << notMade;
}

// A run killed while saving leaves its temporary behind; the next save takes
// away those of processes that are gone, and nothing else.
TEST(SaveCache, SweepsTemporariesThatKilledRunsLeft) {
  ScratchDir dir;
  // A child that ends at once gives the id of a process that is gone. _exit leaves without running
  // exit handlers or flushing output buffers copied from the parent. Until waitpid collects the
  // child it still holds its id as a zombie, so the wait has to come before the save.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(::getpid());

  // A swept name is the cache file's name, a dot, the id of a dead process, a dash, a number and
  // .tmp. The names that stay differ in one part: a living process, another base name, no dash and
  // number, a further ending, or 0, a minus sign or a letter where the id belongs.
  const struct {
    std::string name;
    bool swept;
  } cases[] = {
      {"geocode.json." + dead + "-0.tmp", true},
      {"geocode.json." + dead + "-17.tmp", true},
      {"geocode.json." + alive + "-99.tmp", false},  // a save still under way
      {"other.json." + dead + "-0.tmp", false},
      {"geocode.json.bak." + dead + "-0.tmp", false},
      {"geocode.json." + dead + ".tmp", false},
      {"geocode.json." + dead + "-0.tmp.keep", false},
      {"geocode.json.0-0.tmp", false},
      {"geocode.json.-" + dead + "-0.tmp", false},
      {"geocode.json.x-0.tmp", false},
  };
  for (const auto& c : cases) writeFile(dir.path(c.name), "{}");
  // Named like a temporary, but not a file that a save writes.
  const std::string folder = "geocode.json." + dead + "-1.tmp";
  fs::create_directory(dir.path(folder));

  ASSERT_TRUE(saveCache(dir.path("geocode.json"), {{"k", "v"}}));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path(c.name)), !c.swept) << c.name;
  EXPECT_TRUE(fs::is_directory(dir.path(folder)));
  EXPECT_EQ(readFile(dir.path("geocode.json")), "{\n  \"k\": \"v\"\n}");
}

}  // namespace
}  // namespace vandrel::location

/*
 * Checks the search for a default source folder, a DCIM directory on a mounted card. The fixture
 * builds a small directory tree under a temporary top folder and passes three roots inside it to
 * the search, so real mounts play no part. Tests create cards, search with or without a user name,
 * and compare the path found. Two helpers, the directory check and the trailing slash, are tested
 * at the end.
 */
#include "config/source.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace vandrel::config {
namespace {
namespace fs = std::filesystem;

// A scratch file system root with the three mount roots below it.
class SourceSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so it needs a writable string, and top_ may be
    // set only afterwards.
    std::string dir = (fs::temp_directory_path() / "vandrel-source-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    top_ = dir;
  }
  void TearDown() override { fs::remove_all(top_); }

  // The order matters: an earlier root wins over a later one.
  std::vector<std::string> roots() const {
    return {(top_ / "run/media").string(), (top_ / "media").string(), (top_ / "Volumes").string()};
  }
  std::string makeDir(const std::string& relative) {
    fs::create_directories(top_ / relative);
    return (top_ / relative).string();
  }
  void makeFile(const std::string& relative) {
    fs::create_directories((top_ / relative).parent_path());
    std::ofstream(top_ / relative) << "not a directory";
  }
  std::optional<std::string> found(const std::string& user) const {
    return detectSourceDefault(roots(), user);
  }
  // The search returns its match with a slash at the end, which makeDir's result lacks.
  std::string expected(const std::string& relative) const {
    return (top_ / relative).string() + "/";
  }

  fs::path top_;
};

TEST_F(SourceSearch, FindsNothingWhenNoCardIsMounted) {
  makeDir("media/CARD");  // a card without a DCIM directory
  EXPECT_EQ(found("alice"), std::nullopt);
}

TEST_F(SourceSearch, TakesTheAlphabeticallyFirstCardWithATrailingSeparator) {
  // CARD_B is made first, so creation order cannot explain why CARD_A is found.
  makeDir("run/media/alice/CARD_B/DCIM");
  makeDir("run/media/alice/CARD_A/DCIM");
  EXPECT_EQ(found("alice"), expected("run/media/alice/CARD_A/DCIM"));
}

TEST_F(SourceSearch, OrdersMatchesByBytes) {
  makeDir("media/card/DCIM");
  makeDir("media/Zcard/DCIM");  // upper case sorts before lower case
  EXPECT_EQ(found(""), expected("media/Zcard/DCIM"));
}

// Within a root, the user's own folder is tried before the cards directly below the root. Root
// order outranks that: once run is gone, alice gets media/A although Volumes/alice/A exists.
TEST_F(SourceSearch, PrefersThePerUserMountThenTheEarlierRoot) {
  makeDir("Volumes/alice/A/DCIM");
  makeDir("media/A/DCIM");
  makeDir("run/media/B/DCIM");
  makeDir("run/media/alice/Z/DCIM");
  EXPECT_EQ(found("alice"), expected("run/media/alice/Z/DCIM"));
  // Without a user name only the patterns without one are tried.
  EXPECT_EQ(found(""), expected("run/media/B/DCIM"));
  fs::remove_all(top_ / "run");
  EXPECT_EQ(found("alice"), expected("media/A/DCIM"));
  EXPECT_EQ(found("bob"), expected("media/A/DCIM"));
  fs::remove_all(top_ / "media");
  EXPECT_EQ(found("alice"), expected("Volumes/alice/A/DCIM"));
  // Volumes/alice/A/DCIM lies one level too deep for a search without a user name.
  EXPECT_EQ(found(""), std::nullopt);
}

TEST_F(SourceSearch, MatchesHiddenMountPoints) {
  // A dot sorts before letters, so the hidden card comes first; a shell's star would have skipped
  // it.
  makeDir("media/.hidden/DCIM");
  makeDir("media/visible/DCIM");
  EXPECT_EQ(found(""), expected("media/.hidden/DCIM"));
}

TEST_F(SourceSearch, PassesOverAPlainFileNamedDcim) {
  // A sorts before B, so the search must check the type of a match and go on when it is no
  // directory.
  makeFile("media/A/DCIM");
  makeDir("media/B/DCIM");
  EXPECT_EQ(found(""), expected("media/B/DCIM"));
}

TEST_F(SourceSearch, FollowsSymbolicLinksToDirectories) {
  const auto card = makeDir("elsewhere/card");
  makeDir("media/A");
  fs::create_symlink(card, top_ / "media/A/DCIM");
  fs::create_directories(top_ / "media/B");
  fs::create_symlink(top_ / "nowhere", top_ / "media/B/DCIM");  // dangling
  // The result is the path of the link, not of the directory it points to.
  EXPECT_EQ(found(""), expected("media/A/DCIM"));
}

TEST_F(SourceSearch, AnOddUserNameDoesNotStopTheSearch) {
  makeDir("media/A/DCIM");
  // These names hold pattern characters, a trailing backslash or a leading slash. They may match
  // nothing themselves, but the patterns without a user must still be tried.
  for (const std::string user : {"[", "a\\", "/etc", "*"}) {
    EXPECT_EQ(found(user), expected("media/A/DCIM")) << user;
  }
}

TEST_F(SourceSearch, IsDirFollowsLinksAndTreatsErrorsAsNo) {
  const auto dir = makeDir("d");
  makeFile("f");
  fs::create_symlink(dir, top_ / "link");
  EXPECT_TRUE(isDir(dir));
  EXPECT_TRUE(isDir((top_ / "link").string()));
  EXPECT_FALSE(isDir((top_ / "f").string()));
  EXPECT_FALSE(isDir((top_ / "missing").string()));
  // An empty path is no directory, not the current one.
  EXPECT_FALSE(isDir(""));
}

TEST(EnsureTrailingSeparator, AddsExactlyOneSlash) {
  // Empty stays empty, because a slash added to it would name the root directory.
  EXPECT_EQ(ensureTrailingSeparator(""), "");
  EXPECT_EQ(ensureTrailingSeparator("/"), "/");
  EXPECT_EQ(ensureTrailingSeparator("/x"), "/x/");
  EXPECT_EQ(ensureTrailingSeparator("/x/"), "/x/");
}

}  // namespace
}  // namespace vandrel::config

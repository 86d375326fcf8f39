/*
 * Checks two guards on the user's settings: which geocoder addresses count as HTTP addresses, and
 * which pairs of source and target folders an import may use. Each test walks a table of inputs.
 * The folder tests first build real directories and links in a scratch directory, because the
 * answer depends on where a path leads on disk. Refusals are compared by their whole text, so a
 * reworded message fails here.
 */
#include "cli/validate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/scratch_dir.h"

namespace vandrel::cli {
namespace {

namespace fs = std::filesystem;

TEST(GeocoderAddress, AcceptsOnlyHttpAddressesWithAHost) {
  const struct {
    const char* address;
    bool ok;
  } cases[] = {
      {"https://nominatim.openstreetmap.org", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:8080/nominatim/reverse?x=1", true},
      {"HTTP://Example.org", true},
      {"http://user:pw@example.org", true},
      {"http://[::1]:8080/", true},
      {"", false},
      {"nominatim.openstreetmap.org", false},
      {"ftp://example.org", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https:///path", false},
      {"http://:8080", false},
      {"http://user@/x", false},
      {"http://example.org:http", false},
      {"http://[::1", false},
      {"http://exa mple.org", false},
      {"http://example.org\n", false},
      {"https:/example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHttpAddress(c.address), c.ok) << c.address;
}

// The albums must land outside the card: inside it they would be planned
// again by the next run, and again.
TEST(SourceAndTarget, RefusesATargetThatIsTheSourceOrInsideIt) {
  testing::ScratchDir dir;
  fs::create_directories(dir.path("card/DCIM/100CANON"));
  fs::create_directories(dir.path("disk/albums"));
  fs::create_directory_symlink(dir.path("card"), dir.path("card_link"));
  // By its text this path lies outside the card, but it resolves to card/DCIM/100CANON. Comparing
  // path strings alone would accept it and let albums be written into the source.
  fs::create_directory_symlink(dir.path("card/DCIM/100CANON"), dir.path("disk/into_card"));
  // The source is DCIM rather than the card's top folder, so that its parent and its sibling DCIM2
  // can be tried as targets too.
  const std::string card = dir.path("card/DCIM");
  const std::string sameAs = "the same directory as";
  const struct {
    std::string source, target, relation;  // relation empty: accepted
  } cases[] = {
      {card, card, sameAs},
      {card + "/", card, sameAs},
      {card, card + "/./", sameAs},
      {card, dir.path("card/x/../DCIM"), sameAs},
      {card, card + "/albums", "inside"},  // need not exist yet
      {card, card + "/100CANON/new/deeper", "inside"},
      {"/", dir.path("disk/albums"), "inside"},
      // Through links, where they exist.
      {dir.path("card_link/DCIM"), card + "/albums", "inside"},
      {card, dir.path("card_link/DCIM"), sameAs},
      {card, dir.path("disk/into_card/albums"), "inside"},
      {card, dir.path("disk/into_card"), "inside"},
      // Apart.
      {card, dir.path("disk/albums"), ""},
      {card, dir.path("card/DCIM2"), ""},  // a common prefix is not a parent
      {card, dir.path("card"), ""},        // the card's parent may take albums
      {dir.path("missing/DCIM"), dir.path("missing/albums"), ""},
      // A remote's folder, though as a local path it would lie in ".".
      {".", "nas:albums", ""},
      {".", ":sftp,host=h,pass=p:albums", ""},
  };
  for (const auto& c : cases) {
    const Status checked = checkSourceAndTarget(c.source, c.target);
    SCOPED_TRACE(c.source + " -> " + c.target);
    if (c.relation.empty()) {
      EXPECT_TRUE(checked) << checked.error().text();
      continue;
    }
    ASSERT_FALSE(checked);
    // Both paths are quoted as they were given, not as they resolve: the target "card/x/../DCIM"
    // keeps its dots in the message.
    EXPECT_EQ(checked.error().text(), "target \"" + c.target + "\" is " + c.relation +
                                          " source \"" + c.source +
                                          "\"; choose a target outside the source");
  }
}

TEST(SourceAndTarget, NamesEmptySettingsAndATargetThatIsAFile) {
  testing::ScratchDir dir;
  fs::create_directories(dir.path("card"));
  std::ofstream(dir.path("albums.txt")) << "x";
  // A link to a file is refused like the file itself, and the message names the link, not the
  // albums.txt it leads to.
  fs::create_symlink(dir.path("albums.txt"), dir.path("file_link"));
  const struct {
    std::string source, target, message;
  } cases[] = {
      {"", dir.path("albums"), R"(unsupported --source "" (use a directory))"},
      {dir.path("card"), "", R"(unsupported --target "" (use a directory))"},
      {dir.path("card"), dir.path("albums.txt"),
       "target \"" + dir.path("albums.txt") + "\" is not a directory"},
      {dir.path("card"), dir.path("file_link"),
       "target \"" + dir.path("file_link") + "\" is not a directory"},
  };
  for (const auto& c : cases) {
    const Status checked = checkSourceAndTarget(c.source, c.target);
    // An accepted row ends the test here, since there would be no error to read below.
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error().text(), c.message);
  }
}

}  // namespace
}  // namespace vandrel::cli

#include "transfer/target_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vandrel::transfer {
namespace {

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The target names of one segment's files, or "error: <text>" for a file
// whose name the mode refuses.
std::vector<std::string> namesOf(const std::vector<std::string>& files,
                                 const std::string& mode = "suffix") {
  SegmentTargetNames names(mode, files);
  std::vector<std::string> out;
  for (const std::string& file : files) {
    Result<std::string> name = names.next(file);
    out.push_back(name ? *name : "error: " + name.error().text());
  }
  return out;
}

// Card layouts of one segment and the names their files get. Every layout
// must end with names that are distinct even where case is ignored.
TEST(SegmentTargetNames, NamesNoTwoFilesAlikeEvenIgnoringCase) {
  // 255 bytes: 125 two-byte letters, then "x.JPG". With "_2" the stem must
  // lose 2 bytes, and the cut would fall inside the 125th letter.
  const std::string accented = repeat("é", 125) + "x.JPG";
  const std::string plain = std::string(251, 'a') + ".JPG";
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> expected;
    std::string mode = "suffix";
  };
  const Case cases[] = {
      {"an ordinary card keeps its names and numbers repeats by occurrence",
       {"100A/IMG_0001.JPG", "101B/IMG_0001.JPG", "102C/IMG_0001.JPG", "100A/IMG_0002.JPG"},
       {"IMG_0001.JPG", "IMG_0001_2.JPG", "IMG_0001_3.JPG", "IMG_0002.JPG"}},
      {"a suffix meeting a real name further down moves on",
       {"100A/IMG_0001.JPG", "101B/IMG_0001.JPG", "102C/IMG_0001_2.JPG"},
       {"IMG_0001.JPG", "IMG_0001_3.JPG", "IMG_0001_2.JPG"}},
      {"a suffix meeting a real name further up moves on",
       {"102C/IMG_0001_2.JPG", "100A/IMG_0001.JPG", "101B/IMG_0001.JPG"},
       {"IMG_0001_2.JPG", "IMG_0001.JPG", "IMG_0001_3.JPG"}},
      {"suffixes skip real names and each other",
       {"a/IMG_0001.JPG", "b/IMG_0001.JPG", "c/IMG_0001.JPG", "d/IMG_0001_3.JPG",
        "e/IMG_0001_2.JPG"},
       {"IMG_0001.JPG", "IMG_0001_4.JPG", "IMG_0001_5.JPG", "IMG_0001_3.JPG", "IMG_0001_2.JPG"}},
      {"names differing in case are one name",
       {"100A/IMG_0001.JPG", "101B/img_0001.jpg", "102C/Img_0001.Jpg"},
       {"IMG_0001.JPG", "img_0001_2.jpg", "Img_0001_3.Jpg"}},
      {"a real name in another case counts as taken",
       {"a/IMG_0001.JPG", "b/IMG_0001.JPG", "c/img_0001_2.jpg"},
       {"IMG_0001.JPG", "IMG_0001_3.JPG", "img_0001_2.jpg"}},
      {"letters beyond ASCII and their encodings fold alike",
       {"a/ÉTÉ.JPG", "b/été.jpg", "c/e\u0301te\u0301.jpg"},
       {"ÉTÉ.JPG", "été_2.jpg", "e\u0301te\u0301_3.jpg"}},
      {"the same name in other folders of the card is no repeat of another name",
       {"a/IMG_0001.JPG", "a/IMG_0001.MOV", "b/IMG_0001.MOV"},
       {"IMG_0001.JPG", "IMG_0001.MOV", "IMG_0001_2.MOV"}},
      {"a long name's stem is shortened to fit, not inside a letter",
       {"a/" + accented, "b/" + accented},
       {accented, repeat("é", 124) + "_2.JPG"}},
      {"a name past the limit is shortened too, and its repeat numbered",
       {"a/" + repeat("é", 200) + ".JPG", "b/" + repeat("é", 200) + ".JPG"},
       {repeat("é", 125) + ".JPG", repeat("é", 124) + "_2.JPG"}},
      {"a shortened name meeting a real name moves on",
       {"a/" + plain, "b/" + plain, "c/" + std::string(249, 'a') + "_2.JPG"},
       {plain, std::string(249, 'a') + "_3.JPG", std::string(249, 'a') + "_2.JPG"}},
      {"mode fail refuses a repeat in another case",
       {"a/IMG_0001.JPG", "b/img_0001.jpg", "c/IMG_0001_2.JPG"},
       {"IMG_0001.JPG", "error: filename collision: img_0001.jpg", "IMG_0001_2.JPG"},
       "fail"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(namesOf(c.files, c.mode), c.expected) << c.name;
  }
}

TEST(UniqueName, ShortensTheStemToStayWithinTheNameLimit) {
  struct Case {
    std::string name;
    int n;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(249, 'a') + ".JPG", 2, std::string(249, 'a') + "_2.JPG"},
      {std::string(251, 'a') + ".JPG", 2, std::string(249, 'a') + "_2.JPG"},
      {std::string(251, 'a') + ".JPG", 10, std::string(248, 'a') + "_10.JPG"},
      {repeat("é", 127), 2, repeat("é", 126) + "_2"},
      // Nothing of the stem left to take: the extension is never cut, so the
      // name stays too long and the file system refuses it.
      {"." + std::string(254, 'J'), 2, "_2." + std::string(254, 'J')},
  };
  for (const Case& c : cases) EXPECT_EQ(uniqueName(c.name, c.n), c.expected) << c.name;
}

}  // namespace
}  // namespace vandrel::transfer

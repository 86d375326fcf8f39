/*
 * Checks cleanPath and baseName on paths that need not exist: "." and ".." are resolved from the
 * text alone.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(Path, CleanResolvesElementsByText) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/a//b/./../c/", "/a/c"},
      {"/../a", "/a"},
      {"a/..", "."},
      {"../x/..", ".."},
      {"a/../../b", "../b"},
      {"/media/card/..cache", "/media/card/..cache"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.path), c.want) << c.path;
}

TEST(Path, BaseNameIsTheLastElement) {
  EXPECT_EQ(baseName("/card/DCIM/IMG_0001.JPG"), "IMG_0001.JPG");
  EXPECT_EQ(baseName("IMG_0001.JPG"), "IMG_0001.JPG");
  // The trailing slash leaves an empty last element, so the result is empty and not "card".
  EXPECT_EQ(baseName("/card/"), "");
}

}  // namespace
}  // namespace vandrel

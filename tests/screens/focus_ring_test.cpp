/*
 * Exercises a ring of focus positions from both sides: stepping wraps around at the ends, while a
 * position set directly is clamped into the ring.
 */
#include "screens/focus_ring.h"

#include <gtest/gtest.h>

namespace vandrel::screens {
namespace {

TEST(FocusRing, WrapsAndClamps) {
  FocusRing ring = NewFocusRing(2);
  EXPECT_EQ(ring.Current(), 0);
  ring.Focus(1);
  EXPECT_EQ(ring.Next(), 0);
  EXPECT_EQ(ring.Prev(), 1);
  ring.Focus(5);
  EXPECT_TRUE(ring.Is(1));
  EXPECT_FALSE(ring.Is(0));
  ring.Focus(-1);
  EXPECT_EQ(ring.Current(), 0);
}

TEST(FocusRing, SmallRingsActAsOnePosition) {
  // Taken by value because Focus changes the ring and the elements of the list are const.
  for (FocusRing ring : {NewFocusRing(1), NewFocusRing(0), NewFocusRing(-3), FocusRing{}}) {
    EXPECT_EQ(ring.Current(), 0);
    ring.Focus(1);
    EXPECT_EQ(ring.Current(), 0);
    EXPECT_EQ(ring.Next(), 0);
    EXPECT_EQ(ring.Prev(), 0);
    EXPECT_EQ(ring.count, 1);
  }
}

TEST(FocusRing, SetCountResetsAnIndexOutOfRange) {
  FocusRing ring = NewFocusRing(3);
  ring.Focus(2);
  ring.SetCount(4);
  EXPECT_EQ(ring.Current(), 2);
  // Index 2 no longer fits positions 0 and 1, so it returns to 0, not to the last position.
  ring.SetCount(2);
  EXPECT_EQ(ring.Current(), 0);
}

TEST(FocusRing, KeySets) {
  EXPECT_EQ(upKeys, (std::set<std::string, std::less<>>{"up", "k", "ctrl+p"}));
  EXPECT_EQ(downKeys, (std::set<std::string, std::less<>>{"down", "j", "ctrl+n"}));
  EXPECT_TRUE(upKeys.contains(std::string_view("k")));
}

}  // namespace
}  // namespace vandrel::screens

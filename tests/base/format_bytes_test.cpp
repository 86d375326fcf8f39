/*
 * Checks formatBytes against a table: bytes print whole, larger units with two decimals, and
 * 1048575 stays in KiB even though rounding makes it read 1024.00.
 */
#include "base/format_bytes.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(FormatBytes, PicksTheLargestUnitThatFits) {
  const struct {
    std::int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {1048575, "1024.00 KiB"},
      {1048576, "1.00 MiB"},
      {1073741824, "1.00 GiB"},
      {1099511627776, "1.00 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.n), c.want) << c.n;
}

}  // namespace
}  // namespace vandrel

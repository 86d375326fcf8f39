#include "cli/validate.h"

#include <gtest/gtest.h>

namespace vandrel::cli {
namespace {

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

}  // namespace
}  // namespace vandrel::cli

/*
 * Picks the largest binary unit the count reaches and divides by it.
 */
#include "base/format_bytes.h"

#include <fmt/format.h>

namespace vandrel {

std::string formatBytes(std::int64_t n) {
  constexpr std::int64_t kKiB = 1024;
  constexpr std::int64_t kMiB = kKiB * 1024;
  constexpr std::int64_t kGiB = kMiB * 1024;
  constexpr std::int64_t kTiB = kGiB * 1024;
  const auto value = static_cast<double>(n);
  // The unit is chosen before rounding, so 1048575 bytes print as "1024.00 KiB".
  if (n >= kTiB) return fmt::format("{:.2f} TiB", value / static_cast<double>(kTiB));
  if (n >= kGiB) return fmt::format("{:.2f} GiB", value / static_cast<double>(kGiB));
  if (n >= kMiB) return fmt::format("{:.2f} MiB", value / static_cast<double>(kMiB));
  // Negative counts end here too, having failed each test above.
  if (n < kKiB) return fmt::format("{} B", n);
  return fmt::format("{:.2f} KiB", value / static_cast<double>(kKiB));
}

}  // namespace vandrel

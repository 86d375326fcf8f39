#pragma once
// Byte counts for people: the wizard's summaries and the pickers' statistics
// both print sizes this way.

#include <cstdint>
#include <string>

namespace vandrel {

// 1023 B, 1.00 KiB, 1.50 MiB, … TiB; units are powers of 1024, two decimals.
// A negative count is printed in bytes.
std::string formatBytes(std::int64_t n);

}  // namespace vandrel

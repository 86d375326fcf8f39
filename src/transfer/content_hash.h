#pragma once
// The 128-bit XXH3 hash of a file's bytes: taken while a photo is copied,
// and again when its copy is read back from the disk. Its text form is the
// one the xxhsum tool prints and checks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vandrel::transfer {

struct ContentHash {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  // 32 lower-case hex digits, most significant first.
  std::string hex() const;
  // The hash that hex() printed; none for any other text.
  static std::optional<ContentHash> fromHex(std::string_view text);
  friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

// Hashes bytes given piece by piece.
class ContentHasher {
 public:
  ContentHasher();
  ContentHasher(ContentHasher&&) noexcept;
  ContentHasher& operator=(ContentHasher&&) noexcept;
  ~ContentHasher();

  void update(const void* data, std::size_t size);
  ContentHash digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads `fd` from its position to its end through `buffer` and hashes what
// it read, handing each piece to `alsoRead` as well where one is given.
// `size` is the number of bytes read. Checks `token` between reads.
struct HashedRead {
  ContentHash hash;
  std::int64_t size = 0;
};
using BytesSeen = std::function<void(std::string_view bytes)>;
Result<HashedRead> hashFile(const std::stop_token& token, int fd, std::span<char> buffer,
                            const BytesSeen& alsoRead = {});

// The buffer size whole files are read through to be hashed: sources
// hashed again, copies read back.
inline constexpr std::size_t kFileBufferSize = 1 << 20;

// The buffer size copies are read back from their disk through: direct
// reads of 1 MiB left a virtual disk idle between them, and took up to
// twice the time of reads of 4 MiB.
inline constexpr std::size_t kReadBackBufferSize = 4 << 20;

}  // namespace vandrel::transfer

#include "transfer/content_hash.h"

#include <fmt/format.h>
#include <unistd.h>
// The state as a plain member, not one allocated by the library.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#if defined(__x86_64__)
// XXH3 through the widest vector unit this processor has (AVX2, AVX-512),
// chosen at the first call; built for plain x86-64 it would use only SSE2.
// The header renames the XXH3 calls below to their dispatching forms.
#include <xxh_x86dispatch.h>
#endif

#include <cerrno>

#include "base/cancel.h"
#include "base/fd.h"
#include "base/sys_error.h"

namespace vandrel::transfer {

struct ContentHasher::State {
  XXH3_state_t xxh;
  State() { XXH3_128bits_reset(&xxh); }
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {}
ContentHasher::ContentHasher(ContentHasher&&) noexcept = default;
ContentHasher& ContentHasher::operator=(ContentHasher&&) noexcept = default;
ContentHasher::~ContentHasher() = default;

void ContentHasher::update(const void* data, std::size_t size) {
  XXH3_128bits_update(&state_->xxh, data, size);
}

ContentHash ContentHasher::digest() const {
  const XXH128_hash_t hash = XXH3_128bits_digest(&state_->xxh);
  return {hash.high64, hash.low64};
}

std::string ContentHash::hex() const {
  return fmt::format("{:016x}{:016x}", high, low);
}

std::optional<ContentHash> ContentHash::fromHex(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  auto half = [](std::string_view digits) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    for (char c : digits) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
  };
  const auto high = half(text.substr(0, 16));
  const auto low = half(text.substr(16));
  if (!high || !low) return std::nullopt;
  return ContentHash{*high, *low};
}

Result<HashedRead> hashFile(const std::stop_token& token, int fd, std::span<char> buffer,
                            const BytesSeen& alsoRead) {
  ContentHasher hasher;
  HashedRead read;
  while (true) {
    if (Status live = checkCanceled(token); !live) return std::unexpected(live.error());
    const ssize_t n = readSome(fd, buffer);
    if (n < 0) {
      int err = errno;
      return fail(sysError("read", err));
    }
    if (n == 0) break;
    hasher.update(buffer.data(), static_cast<std::size_t>(n));
    if (alsoRead) alsoRead({buffer.data(), static_cast<std::size_t>(n)});
    read.size += n;
  }
  read.hash = hasher.digest();
  return read;
}

}  // namespace vandrel::transfer

/*
 * Takes an MD5 or SHA-1 piece by piece through Nettle's descriptor of the hash, which forFirstOf()
 * chooses once and which update() and hex() then call on one heap-held context.
 */
#include "transfer/remote_hash.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nettle/nettle-meta.h>

#include <algorithm>
#include <cstdint>

namespace vandrel::transfer {
namespace {

struct Kind {
  const char* type;
  const nettle_hash* hash;
};

// In the order a remote's own hash is preferred when it offers both.
const Kind kKinds[] = {{"md5", &nettle_md5}, {"sha1", &nettle_sha1}};

}  // namespace

// The context is raw memory of the size this `hash` asks for, so only this hash's functions may
// work on it.
struct RemoteHasher::State {
  std::string type;
  const nettle_hash* hash;
  std::unique_ptr<std::uint8_t[]> context;
};

std::optional<RemoteHasher> RemoteHasher::forFirstOf(const std::vector<std::string>& offered) {
  for (const Kind& kind : kKinds) {
    // kKinds sets the order, not `offered`: a remote that lists "sha1" before "md5" still gets
    // md5.
    if (std::ranges::find(offered, kind.type) == offered.end()) continue;
    auto state = std::make_unique<State>(
        State{kind.type, kind.hash, std::make_unique<std::uint8_t[]>(kind.hash->context_size)});
    kind.hash->init(state->context.get());
    return RemoteHasher(std::move(state));
  }
  return std::nullopt;
}

RemoteHasher::RemoteHasher(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete State to
// delete it.
RemoteHasher::RemoteHasher(RemoteHasher&&) noexcept = default;
RemoteHasher& RemoteHasher::operator=(RemoteHasher&&) noexcept = default;
RemoteHasher::~RemoteHasher() = default;

const std::string& RemoteHasher::type() const {
  return state_->type;
}

void RemoteHasher::update(std::string_view bytes) {
  state_->hash->update(state_->context.get(), bytes.size(),
                       reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

std::string RemoteHasher::hex() {
  std::vector<std::uint8_t> digest(state_->hash->digest_size);
  // Nettle starts the context over once it gives the digest.
  state_->hash->digest(state_->context.get(), digest.size(), digest.data());
  return fmt::format("{:02x}", fmt::join(digest, ""));
}

}  // namespace vandrel::transfer

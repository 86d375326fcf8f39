#pragma once
// The MD5 or SHA-1 of a file's bytes, in the form remotes tell their files'
// hashes (lower-case hex): taken from the card file while its upload is
// hashed, so that a copy can be checked against the server's own hash
// instead of being read back.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::transfer {

class RemoteHasher {
 public:
  // The first of `offered` (a remote's hash types, "md5", "sha1", ...) that
  // can be taken here; nothing when none can.
  static std::optional<RemoteHasher> forFirstOf(const std::vector<std::string>& offered);

  RemoteHasher(RemoteHasher&&) noexcept;
  RemoteHasher& operator=(RemoteHasher&&) noexcept;
  ~RemoteHasher();

  // The hash's name as the remote writes it: "md5" or "sha1".
  const std::string& type() const;
  void update(std::string_view bytes);
  // The hex digest of the bytes so far; the hasher starts over.
  std::string hex();

 private:
  struct State;
  explicit RemoteHasher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vandrel::transfer

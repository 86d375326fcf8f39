#pragma once
// Whether a --target value names a folder on an rclone remote rather than a
// local folder, and how to show such a value without the secrets it holds.
//
//   parseTarget("nas:albums")          -> RemoteTarget{"nas:", "albums"}
//   parseTarget(":local:/tmp/x")       -> RemoteTarget{":local:", "/tmp/x"}
//   parseTarget("./nas:albums")        -> std::nullopt: a local folder
//   shownTarget(":sftp,host=h,pass=p:a") == ":sftp,host=h,pass=***:a"
//
// The syntax is rclone's: `name:path` for a configured remote, and a
// connection string `:backend,key=value,...:path` (or `name,key=value:path`)
// whose values may be quoted with " or ', a doubled quote standing for
// itself inside.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vandrel::remote {

struct RemoteTarget {
  // The remote with its parameters, up to and with the colon that ends it:
  // "nas:", ":sftp,host=h,user=u:". rclone's "fs" argument.
  std::string fs;
  // The folder on the remote: "albums", "/tmp/x", or "" for its root.
  std::string path;
};

// std::nullopt when `value` is a local path: empty, starting with "/", "./"
// or "../", an existing file or folder, or not a valid remote name (and
// parameters) followed by a colon. Fails when `value` starts with ":" but
// is no valid connection string: no one means such a text as a local
// folder, and it may hold a password that a folder name would show.
Result<std::optional<RemoteTarget>> parseTarget(std::string_view value);

// `value` for display: the values of parameters that hold a secret (pass,
// password, and any name ending in pass, password, token, secret or key)
// replaced with "***", everything else as written. Local paths come back
// unchanged; control characters are left for the caller to escape.
std::string shownTarget(std::string_view value);

}  // namespace vandrel::remote

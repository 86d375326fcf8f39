#pragma once
// The copier the copy engine hands each file to: our own routine ("builtin")
// or the external rclone ("rclone"). Both keep one contract, so the engine's
// checks, events, warnings and summary are the same whichever copies.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/file_identity.h"
#include "transfer/content_hash.h"

namespace vandrel::transfer {

// What a copier read from the source: the source as it was throughout the
// copy, and the hash of exactly the bytes read.
struct CopiedContent {
  FileIdentity source;
  ContentHash hash;
};

// Told how many bytes of the source were just written to the copy.
using CopyProgress = std::function<void(std::int64_t bytes)>;

// Creates `target`, which does not exist, in an existing folder, with the
// content of `source`. Fails with a readable reason (without the paths,
// which the engine adds), leaving nothing at `target`: also when the source
// changed while it was copied. Fails with ErrCanceled() soon after `token`
// stops. `progress` may be empty.
using FileCopier =
    std::function<Result<CopiedContent>(std::stop_token token, const std::string& source,
                                        const std::string& target, const CopyProgress& progress)>;

// The copier called `name`. Fails for a name other than "builtin" and
// "rclone", and for "rclone" when the program is not on the search path.
Result<FileCopier> makeFileCopier(const std::string& name);

}  // namespace vandrel::transfer

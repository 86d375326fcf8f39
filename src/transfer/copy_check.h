#pragma once
// What a finished copy must be before it counts, whoever wrote it.

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/file_identity.h"
#include "transfer/content_hash.h"
#include "transfer/file_copier.h"
#include "transfer/regular_file.h"

namespace vandrel::transfer {

// Fails unless `path` is a regular file of `size` bytes: "the copier
// reported success but left no file", "the copy is not a regular file", "the
// copy has N bytes, the source M".
Status checkCopied(const std::string& path, std::int64_t size);

// For a copier that leaves the reading of the source to another program:
// hashes the open `source` (at `path`) from its position through `buffer`,
// after that program copied it, and fails unless it is still the file it
// was `before` the copy, so the hash is of the very bytes copied. Hands
// the bytes read to `alsoRead` as well where one is given.
Result<CopiedContent> hashCopiedSource(const std::stop_token& token, RegularFile& source,
                                       const std::string& path, const FileIdentity& before,
                                       std::span<char> buffer, const BytesSeen& alsoRead = {});

// The same for a copy that takes long enough to hide the hashing: runs
// `copy` while a thread of its own hashes the open `source` (at
// `path`) from its position through `buffer`, since the program reads the
// same bytes meanwhile and one of the two finds them in memory. Then fails
// unless the source is still the file it was `before`, so the hash is of
// the very bytes copied. Hands the bytes read to `alsoRead` as well where
// one is given (on the hashing thread). A failed `copy` stops the hashing
// and its error is returned.
Result<CopiedContent> copyWhileHashing(const std::stop_token& token, RegularFile& source,
                                       const std::string& path, const FileIdentity& before,
                                       std::span<char> buffer, const BytesSeen& alsoRead,
                                       const std::function<Status()>& copy);

}  // namespace vandrel::transfer

#pragma once
// What a finished copy must be before it counts, whoever wrote it.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vandrel::transfer {

// Fails unless `path` is a regular file of `size` bytes: "the copier
// reported success but left no file", "the copy is not a regular file", "the
// copy has N bytes, the source M".
Status checkCopied(const std::string& path, std::int64_t size);

}  // namespace vandrel::transfer

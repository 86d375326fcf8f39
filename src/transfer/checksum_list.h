#pragma once
// The checksum list of a day folder: one line per photo, "<XXH128 hex>
// <path relative to the day folder>", the format `xxhsum -c` checks, so an
// album can be checked years later with a standard tool. Hidden, so that
// photo managers pass it by.
//
//   cd <target>/<day folder> && xxhsum -c .vandrel.xxh128

#include <string>
#include <vector>

#include "base/error.h"
#include "transfer/content_hash.h"

namespace vandrel::transfer {

inline constexpr const char* kChecksumListName = ".vandrel.xxh128";

struct ChecksumLine {
  std::string path;  // relative to the day folder
  ContentHash hash;
};

// Merges `lines` into the checksum list of `dayFolder`: a path listed
// before gets its new hash, other lines stay, but for those of files no
// longer there. The list is written to a
// temporary file and renamed over the old one, so it is never half there.
// Paths with a line break cannot be listed and are left out.
Status updateChecksumList(const std::string& dayFolder, const std::vector<ChecksumLine>& lines);

}  // namespace vandrel::transfer

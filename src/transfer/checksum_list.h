#pragma once
// The checksum list of a day folder: one line per photo, "<XXH128 hex>
// <path relative to the day folder>", the format `xxhsum -c` checks, so an
// album can be checked years later with a standard tool. Hidden, so that
// photo managers pass it by.
//
//   cd <target>/<day folder> && xxhsum -c .vandrel.xxh128

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "transfer/content_hash.h"

namespace vandrel::transfer {

inline constexpr const char* kChecksumListName = ".vandrel.xxh128";

// The most a list may hold. A day folder of 100,000 photos, every line as
// long as a path of two names of 255 bytes makes it, comes to 55 MB; a
// larger list is none that vandrel wrote, and would take its size in memory.
inline constexpr std::int64_t kChecksumListMaxBytes = std::int64_t{64} << 20;

// The kind of the error of a list left as it was, too large or holding a
// line that is not an entry; compare with `is`. The import journal keeps
// the hashes all the same, so this is no failure of the run.
const Error& ErrChecksumListLeftAlone();

struct ChecksumLine {
  std::string path;  // relative to the day folder
  ContentHash hash;
  // Takes the path off the list instead where it is listed with `hash`:
  // a file that does not hold the bytes the list says (a copy that read
  // back wrong, replaced by one beside it).
  bool unlisted = false;
};

// Merges `lines` into the checksum list of `dayFolder`: a path listed
// before gets its new hash, other entries stay, but for those of files no
// longer there, and empty lines go. The list is written to a temporary file
// and renamed over the old one, so it is never half there. Paths with a line
// break, or ending in a carriage return, cannot be listed and are left out.
// A list larger than kChecksumListMaxBytes, or with a line that is not an
// entry (another tool's, or saved with Windows line ends), is read no
// further and left as it is: an ErrChecksumListLeftAlone() that names the
// list and why.
Status updateChecksumList(const std::string& dayFolder, const std::vector<ChecksumLine>& lines);

// The same merge for a list kept elsewhere (an album on a remote): `text`
// is the list at `path` as it is now (empty for none), `isGone` tells of a
// listed path (relative to the day folder) whose file is no longer there;
// returns the list's new text.
Result<std::string> mergeChecksumList(std::string_view text, const std::string& path,
                                      const std::vector<ChecksumLine>& lines,
                                      const std::function<bool(const std::string&)>& isGone);

}  // namespace vandrel::transfer

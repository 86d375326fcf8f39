#pragma once
// Names of the kinds of directory entries, for messages about an entry that
// is not the regular file we expected.

#include <sys/stat.h>

#include <string_view>

namespace vandrel {

// "symbolic link", "directory", "named pipe", "socket", "character device",
// "block device", or "special file" for anything else that is not a file.
std::string_view fileKindName(mode_t mode);

}  // namespace vandrel

/*
 * Tests the mode for one kind after another; a regular file too would come out as "special file".
 */
#include "base/file_kind.h"

namespace vandrel {

std::string_view fileKindName(mode_t mode) {
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "special file";
}

}  // namespace vandrel

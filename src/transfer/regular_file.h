#pragma once
// Opening a file that must be a plain file: never through a symbolic link,
// never a FIFO, device or directory (opening one of those could block or
// read something that is not a photo at all).

#include <sys/stat.h>

#include <string>

#include "base/error.h"
#include "base/fd.h"

namespace vandrel::transfer {

struct RegularFile {
  Fd fd;
  struct stat status {};
};

// Opens `path` for reading. `role` names the file in messages: "open
// <role>: <reason>", "<role> is a symbolic link", "<role> is a named pipe, not a
// regular file" and the like.
Result<RegularFile> openRegularFile(const std::string& path, const std::string& role);

}  // namespace vandrel::transfer

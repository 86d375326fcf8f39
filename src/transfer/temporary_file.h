#pragma once
// The hidden temporary file beside a target that every copier writes its
// copy into (".IMG_0001.JPG.vandrel-Ab3xZ9", see leftovers.h), and the move
// that then gives it the target name without ever replacing a file there.
// A copy that fails or is cancelled takes its temporary file with it, so no
// photo is ever half-written under its own name.
//
//   Result<TemporaryFile> out = createTemporaryFile(target);
//   ... write the copy into out->path() ...
//   if (Status placed = placeWithoutReplacing(*out, target); !placed) ...

#include <string>

#include "base/error.h"
#include "base/fd.h"

namespace vandrel::transfer {

// A temporary file being written; removed unless it was moved into place.
class TemporaryFile {
 public:
  TemporaryFile(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  TemporaryFile(TemporaryFile&&) = default;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();

  const std::string& path() const { return path_; }
  // The file's own name, for messages (the folder is the target's).
  std::string name() const { return path_.substr(path_.find_last_of('/') + 1); }
  int fd() const { return fd_.get(); }
  Fd& handle() { return fd_; }
  // The file has its final name now; nothing to remove.
  void placed() { path_.clear(); }

 private:
  std::string path_;
  Fd fd_;
};

// Creates an empty temporary file in the folder of `target`, under a name
// that no file had, and opens it for writing.
Result<TemporaryFile> createTemporaryFile(const std::string& target);

// Gives the temporary file the name `target` unless something already has
// it ("target appeared during the copy"). Where the file system has no
// exclusive rename, a hard link or else an exclusively created claim on the
// name serves instead.
Status placeWithoutReplacing(TemporaryFile& temporary, const std::string& target);

}  // namespace vandrel::transfer

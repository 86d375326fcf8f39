#pragma once
// The external copier: one `rclone copyto <source> <temporary file>` per
// file, the temporary file then moved into place as our own copier does
// (temporary_file.h).

#include "transfer/file_copier.h"

namespace vandrel::transfer {

// Looks rclone up on the search path once; fails with "rclone is required
// but was not found in PATH: ..." when it is not there. The copier fails with
// the child's failure and its trimmed output ("exit status 3 (reason)"), and
// with a copy that is not whole although rclone reported success; either
// way its temporary file goes. rclone dies with this process (runChild).
// The copier hashes each source through one buffer of its own, so it copies
// one file at a time.
Result<FileCopier> rcloneCopier();

}  // namespace vandrel::transfer

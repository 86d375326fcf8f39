#pragma once
// The external copier: one `rclone copyto <source> <target>` per file.

#include "transfer/file_copier.h"

namespace vandrel::transfer {

// Looks rclone up on the search path once; fails with "rclone is required
// but was not found in PATH: ..." when it is not there. The copier fails with
// the child's failure and its trimmed output ("exit status 3 (reason)") and
// then removes whatever rclone left at the target, which it writes in place.
Result<FileCopier> rcloneCopier();

}  // namespace vandrel::transfer

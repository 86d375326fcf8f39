#pragma once
// Whether two files hold the same bytes, read side by side in chunks.

#include <stop_token>
#include <string>

#include "base/error.h"

namespace vandrel::transfer {

// True when `source` and `target` hold the same bytes. Both must be regular
// files, opened without following a link; fails when one is not, when one
// cannot be read, or with ErrCanceled() when `token` stops between chunks.
Result<bool> sameContent(const std::stop_token& token, const std::string& source,
                         const std::string& target);

}  // namespace vandrel::transfer

#pragma once
// The copier the copy engine hands each file to: our own routine ("builtin")
// or the external rclone ("rclone"). Both keep one contract, so the engine's
// checks, events, warnings and summary are the same whichever copies.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace vandrel::transfer {

// Creates `target`, which does not exist, in an existing folder, with the
// content of `source`, and returns the source's size in bytes. Fails with a
// readable reason (without the paths, which the engine adds), leaving
// nothing at `target`; fails with ErrCanceled() soon after `token` stops.
using FileCopier = std::function<Result<std::int64_t>(
    std::stop_token token, const std::string& source, const std::string& target)>;

// The copier called `name`. Fails for a name other than "builtin" and
// "rclone", and for "rclone" when the program is not on the search path.
Result<FileCopier> makeFileCopier(const std::string& name);

}  // namespace vandrel::transfer

#pragma once
// Errors of failed system calls, worded like the rest of the program's
// messages: "<what>: <reason>" with the reason in lower case.

#include <string_view>

#include "base/error.h"

namespace vandrel {

// `what` names the call and its object, e.g. "mkdir /a/b"; `err` is the errno.
// A path from a card may hold any character: control characters in `what`
// are escaped, so the message stays one line wherever it is shown.
Error sysError(std::string_view what, int err);

}  // namespace vandrel

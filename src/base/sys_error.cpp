/*
 * Looks up the system's text for an errno, lowers its first letter and wraps it behind the escaped
 * call description.
 */
#include "base/sys_error.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/quote.h"

namespace vandrel {

Error sysError(std::string_view what, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return Error::wrap(escapeControls(what), Error(reason));
}

}  // namespace vandrel

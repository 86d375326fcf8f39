/*
 * Builds the shared cancellation error once, thread-safely, on the first call.
 */
#include "base/cancel.h"

namespace vandrel {

const Error& ErrCanceled() {
  static const Error canceled("context canceled");
  return canceled;
}

}  // namespace vandrel

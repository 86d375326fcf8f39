#pragma once
// Cancellation is a std::stop_token shared between a command and its workers.

#include <stop_token>

#include "base/error.h"

namespace vandrel {

// The error every cancelled operation returns; compare with `is`.
const Error& ErrCanceled();

// Looks, without waiting, whether the token has been cancelled.
inline Status checkCanceled(const std::stop_token& token) {
  if (token.stop_requested()) return fail(ErrCanceled());
  return {};
}

}  // namespace vandrel

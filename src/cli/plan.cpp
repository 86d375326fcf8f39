#include "cli/plan.h"

namespace vandrel::cli {

Status planAction(const config::Options&) {
  return fail("plan is not available yet");
}

}  // namespace vandrel::cli

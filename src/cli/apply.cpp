#include "cli/apply.h"

namespace vandrel::cli {

Status applyAction(config::Options&, bool) {
  return fail("apply is not available yet");
}

}  // namespace vandrel::cli

#include "cli/run.h"

namespace vandrel::cli {

Status runAction(config::Options&) {
  return fail("run is not available yet");
}

}  // namespace vandrel::cli

#pragma once
// Runs an external program as a child process, without a shell: its output
// is captured and the child is bound to a stop token.

#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace vandrel::transfer {

// Finds an executable file called `name` in the directories listed by the
// PATH environment variable and returns its full path. Empty and relative
// entries are ignored, so a program lying in the working directory (on a
// card, say) is never picked up by accident.
Result<std::string> lookPath(const std::string& name);

struct ChildOutcome {
  // Standard output and standard error together, as the child wrote them
  // (the first 64 KiB).
  std::string output;
  // Fails with "exit status N", "signal: <name>", a start failure, or
  // ErrCanceled() when the token stopped the child.
  Status status;
};

// Runs `program` (a path) with `args` and waits for it to end. The child has
// /dev/null as standard input and inherits the working directory and the
// environment, where the "NAME=value" settings of `environment` take the
// place of the inherited ones of those names. It leads its own process
// group (a ctrl+c at the terminal reaches only this process): stopping
// `token` kills that group and reaps the child before returning. The child
// is killed when this process dies, even by SIGKILL.
ChildOutcome runChild(std::stop_token token, const std::string& program,
                      const std::vector<std::string>& args,
                      const std::vector<std::string>& environment = {});

}  // namespace vandrel::transfer

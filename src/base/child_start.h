#pragma once
// Starting an external program as a child process that never outlives us:
// fork and exec without a shell, standard input from /dev/null, both outputs
// into one descriptor, and the child killed when the thread that started it
// ends, even when we are killed. posix_spawn cannot bind the child's life to
// ours, hence the fork.

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace vandrel {

// What the child leads, so that a ctrl+c at the terminal reaches only us and
// a kill of the child reaches whatever it starts: a process group of its own
// (a program run for one call), or a session of its own (a server that runs
// beside us).
enum class ChildLeads { processGroup, session };

// Runs `program` (a path) with `args` and exactly `environment` ("NAME=value"
// each), its standard output and error going to `output`, no blocked
// signals and the default handling of the usual stop signals. Returns once
// the child runs the program, or with the reason it could not start.
Result<pid_t> startChild(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, int output, ChildLeads leads);

// Waits for the child `pid` to end and returns its wait status.
int reapChild(pid_t pid);

}  // namespace vandrel

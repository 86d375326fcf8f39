#pragma once
// A child process that runs beside us rather than for one call: a server.
// It leads a session of its own and never outlives us (base/child_start.h);
// it is ended on request.
//
//   Result<SessionChild> child = SessionChild::start(program, args, environment);
//   ... read child->takeOutput() until its end ...
//   if (!child->waitForEnd(grace)) child->signal(SIGTERM);
//   child->reap();

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fd.h"

namespace vandrel::remote {

class SessionChild {
 public:
  // Runs `program` (a path) with `args` and exactly `environment`
  // ("NAME=value" each), standard input from /dev/null, and standard output
  // and error into one pipe. Returns once the program runs, or with the
  // reason it could not start.
  static Result<SessionChild> start(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::string>& environment);

  SessionChild(SessionChild&& other) noexcept;
  SessionChild& operator=(SessionChild&& other) noexcept;
  // Reaps the child if reap() was not called.
  ~SessionChild();

  pid_t pid() const { return pid_; }

  // The read end of the child's output, once: it ends when the child (and
  // whatever it started) has ended.
  Fd takeOutput() { return std::move(output_); }

  // Waits up to `timeout` for the child to end; true when it has.
  bool waitForEnd(std::chrono::milliseconds timeout) const;

  // Sends `sig` to the child and whatever it started.
  void signal(int sig) const;

  // Kills whatever is left of the child's session and waits for the child.
  void reap();

 private:
  SessionChild(pid_t pid, Fd process, Fd output)
      : pid_(pid), process_(std::move(process)), output_(std::move(output)) {}

  pid_t pid_ = -1;  // -1 once reaped
  Fd process_;      // a pidfd: readable once the child has ended
  Fd output_;
};

}  // namespace vandrel::remote

/*
 * Runs a program as the leader of its own session and ties its lifetime to one object. start()
 * gathers the pid, a pidfd and the pipe's read end; waitForEnd() polls the pidfd, while signal()
 * and reap() address the process group through the pid. A move leaves -1 as the source's pid, so
 * its destructor does not touch the child.
 */
#include "remote/session_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/child_start.h"
#include "base/sys_error.h"

namespace vandrel::remote {

Result<SessionChild> SessionChild::start(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::string>& environment) {
  int outputEnds[2];
  if (::pipe2(outputEnds, O_CLOEXEC) != 0) return fail(sysError("pipe", errno));
  Fd outputRead(outputEnds[0]);
  Fd outputWrite(outputEnds[1]);
  Result<pid_t> started =
      startChild(program, args, environment, outputWrite.get(), ChildLeads::session);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  // While this copy of the write end is open, a reader of the pipe never reaches its end.
  outputWrite.reset();
  // Nobody else reaps the child, so the pid still names it here.
  Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.valid()) {
    // Saved first, because kill and reapChild may change errno.
    const int err = errno;
    ::kill(pid, SIGKILL);
    reapChild(pid);
    return fail(sysError("pidfd_open", err));
  }
  return SessionChild(pid, std::move(process), std::move(outputRead));
}

SessionChild::SessionChild(SessionChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      process_(std::move(other.process_)),
      output_(std::move(other.output_)) {}

SessionChild& SessionChild::operator=(SessionChild&& other) noexcept {
  // Without this check a self-move would kill the child it should keep.
  if (this != &other) {
    reap();
    pid_ = std::exchange(other.pid_, -1);
    process_ = std::move(other.process_);
    output_ = std::move(other.output_);
  }
  return *this;
}

SessionChild::~SessionChild() {
  reap();
}

bool SessionChild::waitForEnd(std::chrono::milliseconds timeout) const {
  if (pid_ < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Rounded up, so that 0.4 ms left polls for 1 ms and does not give up early with 0. The fixed
    // deadline keeps interrupted polls from lengthening the wait.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{process_.get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(std::max<long>(0, left.count())));
    if (ready >= 0 || errno != EINTR) return ready > 0;
  }
}

// Until the child is reaped its pid cannot name another process, nor its
// process group another group.
void SessionChild::signal(int sig) const {
  if (pid_ >= 0) ::kill(-pid_, sig);
}

void SessionChild::reap() {
  if (pid_ < 0) return;
  ::kill(-pid_, SIGKILL);
  // The group is killed before this wait, because reaping frees the pid for reuse.
  reapChild(pid_);
  pid_ = -1;
  process_.reset();
}

}  // namespace vandrel::remote

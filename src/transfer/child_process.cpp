#include "transfer/child_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/cancel.h"
#include "base/child_start.h"
#include "base/fd.h"
#include "base/sys_error.h"

extern char** environ;

namespace vandrel::transfer {
namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string_view variableName(std::string_view setting) {
  return setting.substr(0, setting.find('='));
}

// The inherited environment with `settings` in the place of the variables
// they name. Programs disagree on which of two entries of one name counts,
// so there is only one.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> environment = settings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = variableName(*entry);
    if (std::ranges::none_of(settings,
                             [&](const std::string& s) { return variableName(s) == name; })) {
      environment.emplace_back(*entry);
    }
  }
  return environment;
}

enum class Read { Data, Again, End };

Read readChunk(int fd, std::string& output) {
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    std::size_t room = kMaxOutput - std::min(kMaxOutput, output.size());
    output.append(buf, std::min(room, static_cast<std::size_t>(n)));
    return Read::Data;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Read::Again;
  return Read::End;
}

// Collects output until the child has ended. Fails with ErrCanceled() when
// the token is stopped first. Without a process handle (pidfd) the end of the
// output stands for the end of the child.
Status collectUntilExit(std::stop_token token, pid_t pid, int outFd, std::string& output) {
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return fail(sysError("eventfd", errno));
  Fd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  std::stop_callback onStop(token, [fd = wake.get()] {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  });
  while (child.get() >= 0 || outFd >= 0) {
    pollfd fds[] = {{wake.get(), POLLIN, 0}, {outFd, POLLIN, 0}, {child.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("poll", errno));
    }
    if (fds[0].revents != 0) return fail(ErrCanceled());
    if (fds[1].revents != 0 && readChunk(outFd, output) == Read::End) outFd = -1;
    if (fds[2].revents != 0) {
      // A process the child started may still hold the output open, so take
      // only what is there now.
      while (outFd >= 0 && readChunk(outFd, output) == Read::Data) {
      }
      return {};
    }
  }
  return {};
}

Status exitStatus(int wstatus) {
  if (WIFEXITED(wstatus)) {
    if (WEXITSTATUS(wstatus) == 0) return {};
    return fail(fmt::format("exit status {}", WEXITSTATUS(wstatus)));
  }
  std::string name = WIFSIGNALED(wstatus) ? ::strsignal(WTERMSIG(wstatus)) : "unknown";
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return fail("signal: " + name);
}

}  // namespace

Result<std::string> lookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = fmt::format("{}/{}", dir, name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return fail(fmt::format("\"{}\": executable file not found in $PATH", name));
}

// The child's parent is the thread that forked it, and the child dies with
// that thread, not with the process: it is this one, which waits in here
// until the child has ended and been reaped.
ChildOutcome runChild(std::stop_token token, const std::string& program,
                      const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {"", fail(sysError("pipe", errno))};
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  // Only this side reads without waiting; the child's side stays as usual.
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

  Result<pid_t> pid = startChild(program, args, environmentWith(environment), writeEnd.get(),
                                 ChildLeads::processGroup);
  writeEnd.reset();
  if (!pid) return {"", fail(pid.error())};

  ChildOutcome outcome;
  Status collected = collectUntilExit(token, *pid, readEnd.get(), outcome.output);
  if (!collected) ::kill(-*pid, SIGKILL);
  int wstatus = reapChild(*pid);
  outcome.status = collected ? exitStatus(wstatus) : collected;
  return outcome;
}

}  // namespace vandrel::transfer

#include "base/child_start.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/sys_error.h"

namespace vandrel {
namespace {

// The stop signals a child starts with at their default handling.
constexpr int kDefaultSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

// The argument or environment list of exec: pointers into `texts`, then a
// null pointer.
std::vector<char*> execList(const std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (const std::string& text : texts) list.push_back(const_cast<char*>(text.c_str()));
  list.push_back(nullptr);
  return list;
}

// What the forked child needs, all of it prepared before the fork.
struct ChildStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  int output;  // where both outputs go
  int report;  // takes the errno of a failed start; closes at the exec
  pid_t parent;
  ChildLeads leads;
};

// dup2 onto the descriptor itself would leave it to be closed at the exec.
bool moveOnto(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

[[noreturn]] void failStart(int report) {
  const int err = errno;
  [[maybe_unused]] ssize_t n = ::write(report, &err, sizeof err);
  ::_exit(127);
}

// The forked child, up to the exec. Another thread of ours may have held a
// lock at the fork, so only async-signal-safe calls are made here. It dies
// with us, however we die: a copier that outlived us would go on writing
// into the album with no lock held, a server would go on serving.
[[noreturn]] void becomeChild(const ChildStart& start) {
  const bool led = start.leads == ChildLeads::session ? ::setsid() >= 0 : ::setpgid(0, 0) == 0;
  if (!led) failStart(start.report);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failStart(start.report);
  // The thread that forked may have ended before the line above: then no
  // signal comes, and the child must not go on without us.
  if (::getppid() != start.parent) ::_exit(127);
  if (!moveOnto(start.output, STDOUT_FILENO) || !moveOnto(start.output, STDERR_FILENO)) {
    failStart(start.report);
  }
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0 || !moveOnto(input, STDIN_FILENO)) failStart(start.report);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig : kDefaultSignals) ::sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(start.program, start.argv, start.envp);
  failStart(start.report);
}

// The errno the child reported, or 0 once it has started the program.
int startError(int report) {
  int err = 0;
  ssize_t n = 0;
  while ((n = ::read(report, &err, sizeof err)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

Result<pid_t> startChild(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, int output,
                         ChildLeads leads) {
  std::vector<std::string> arguments = {program};
  arguments.insert(arguments.end(), args.begin(), args.end());
  const std::vector<char*> argv = execList(arguments);
  const std::vector<char*> envp = execList(environment);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(sysError("pipe", errno));
  Fd reportRead(ends[0]);
  Fd reportWrite(ends[1]);
  const ChildStart start{program.c_str(), argv.data(), envp.data(), output,
                         ends[1],         ::getpid(),  leads};
  // No handler of ours may run in the child before it has its own.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) becomeChild(start);
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(sysError("start " + program, forkError));
  reportWrite.reset();
  if (int err = startError(reportRead.get()); err != 0) {
    reapChild(pid);
    return fail(sysError("start " + program, err));
  }
  return pid;
}

int reapChild(pid_t pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return wstatus;
}

}  // namespace vandrel

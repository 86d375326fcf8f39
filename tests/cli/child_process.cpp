/*
 * Runs a program with its standard output and error sent to two temporary files, which are read
 * back and deleted once it has ended. runChild makes the files before the fork, so parent and
 * child both know their paths. The child redirects itself and calls execv while the parent waits.
 * Files, unlike pipes, cannot fill up and stall a child whose parent reads nothing until the end.
 */
#include "child_process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vandrel::cli {
namespace {

std::string tempPath() {
  std::string path = (std::filesystem::temp_directory_path() / "vandrel-child-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd >= 0) ::close(fd);
  return path;
}

std::string takeFile(const std::string& path) {
  std::stringstream content;
  content << std::ifstream(path).rdbuf();
  std::filesystem::remove(path);
  return content.str();
}

[[noreturn]] void becomeChild(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::optional<std::string>>& env,
                              const std::string& outPath, const std::string& errPath) {
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(outPath.c_str(), O_WRONLY | O_TRUNC);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_TRUNC);
  // _exit skips the exit handlers and stdio buffers inherited from the parent, which exit would
  // run and flush a second time.
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      ::dup2(err, 2) < 0) {
    ::_exit(127);
  }
  for (const auto& [name, value] : env) {
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env) {
  const auto outPath = tempPath();
  const auto errPath = tempPath();
  const pid_t pid = ::fork();
  if (pid == 0) becomeChild(program, args, env, outPath, errPath);
  int status = 0;
  ChildResult result;
  // A failed fork or a child ended by a signal leaves exitCode at -1.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  result.out = takeFile(outPath);
  result.err = takeFile(errPath);
  return result;
}

}  // namespace vandrel::cli

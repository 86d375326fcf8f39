#pragma once
// Runs a program as a child process and collects what it wrote.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::cli {

struct ChildResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` and standard input from /dev/null. `env` changes
// the inherited environment: a value sets the variable, nullopt removes it.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env = {});

}  // namespace vandrel::cli

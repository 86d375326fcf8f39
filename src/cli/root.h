#pragma once
// The command tree of `vandrel`: the root with its persistent options, the
// subcommands plan, apply and run, and the help and completion commands.
// Before plan, apply or run acts, the settings are completed (the default
// source is searched for when --source was not given) and validated.
//
// Errors are shown on `err` as "Error: <text>" followed by the failing
// command's usage, and returned; help and version go to `out`.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/apply.h"
#include "config/options.h"

namespace vandrel::cli {

// The project version of the build (CMakeLists.txt), which the package bears too.
inline constexpr const char* kVersion = VANDREL_VERSION;

// What the command tree hands the settings to. The program uses the real
// actions and card search; tests put in their own to watch what arrives.
struct Actions {
  std::function<Status(const config::Options&)> plan;
  std::function<Status(config::Options&, ApplyFlags)> apply;
  std::function<Status(config::Options&)> run;
  std::function<std::string()> detectSource;
};

// The real actions and card search.
Actions defaultActions();

// Runs the command line `args` (without the program name).
Status execute(const std::vector<std::string>& args, const Actions& actions, std::ostream& out,
               std::ostream& err);

// Runs the process's command line with the real actions on standard output
// and standard error.
Status Execute(int argc, char** argv);

}  // namespace vandrel::cli

#pragma once
// The command tree of `vandrel`: the root with its persistent options, the
// subcommands plan, apply and run, and the help and completion commands.
// Before plan, apply or run acts, the settings are completed (the config
// file fills in what the command line left out, and the default source is
// searched for when neither gave one) and validated.
//
// Errors are returned and shown on `err`: a usage error (an unknown command
// or option, a missing or invalid value) as "Error: <text>" followed by the
// command's usage; an action's error as "Error: <text>" alone, and its
// cancellation as "Cancelled.". Help and version go to `out`.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/apply.h"
#include "cli/plan.h"
#include "config/options.h"

namespace vandrel::cli {

// The project version of the build (CMakeLists.txt), which the package bears too.
inline constexpr const char* kVersion = VANDREL_VERSION;

// What the command tree hands the settings to. The program uses the real
// actions, card search and config file; tests put in their own to watch what
// arrives.
struct Actions {
  std::function<Status(const config::Options&, PlanFlags)> plan;
  std::function<Status(config::Options&, ApplyFlags)> apply;
  std::function<Status(config::Options&)> run;
  std::function<std::string()> detectSource;
  // Where the config file is looked for; none when unset or nullopt.
  std::function<std::optional<std::string>()> configFile;
};

// The real actions, card search and config file.
Actions defaultActions();

// Runs the command line `args` (without the program name).
Status execute(const std::vector<std::string>& args, const Actions& actions, std::ostream& out,
               std::ostream& err);

// Runs the process's command line with the real actions on standard output
// and standard error.
Status Execute(int argc, char** argv);

}  // namespace vandrel::cli

#pragma once
// The help and usage texts of the command tree.
//
//   <description>
//
//   Usage:
//     vandrel plan [options]
//
//   Options:
//         --source text   source directory (auto-detected when omitted) (default
//         "/media/camera/DCIM/")
//     -h, --help          help for plan

#include <CLI/CLI.hpp>
#include <string>

namespace vandrel::cli {

// "vandrel plan": the names from the root down to `command`.
std::string commandPath(const CLI::App& command);

// True for an option that takes a value, false for a flag.
bool takesValue(const CLI::Option& option);

// What `--help` prints: the description, then the usage text.
std::string helpText(const CLI::App& command);

// What follows an error: the synopsis, the subcommands, the options and,
// where some take a value, the config file that can keep their defaults.
std::string usageText(const CLI::App& command);

}  // namespace vandrel::cli

#pragma once
// Shell completion scripts, generated from the command tree so they always
// offer the commands and options the program really has.

#include <CLI/CLI.hpp>
#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vandrel::cli {

inline constexpr std::array<std::string_view, 3> kShells = {"bash", "zsh", "fish"};

// The completion script for `shell` (one of kShells) covering `root` and its
// subcommands. Fails for any other shell.
Result<std::string> completionScript(const CLI::App& root, std::string_view shell);

}  // namespace vandrel::cli

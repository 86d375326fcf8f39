#pragma once
// The config file: defaults for the options that take a value, in TOML, each
// key spelled like its long option without the dashes.
//
//   target = "~/Albums"
//   geocoder = "offline"
//   segment-gap-minutes = 120
//
// The command line wins over the file, the file over the built-in defaults.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "config/options.h"

namespace vandrel::config {

// A few settings take a few hundred bytes; anything near this is no config file.
inline constexpr std::size_t kMaxConfigFileBytes = 64 * 1024;

// One setting of the file: its key, its value and the line it is on.
struct FileSetting {
  std::string key;
  std::variant<std::string, int, std::vector<std::string>> value;
  std::uint32_t line = 0;

  friend bool operator==(const FileSetting&, const FileSetting&) = default;
};

// Sets the option that `setting` names to its value.
void applySetting(const FileSetting& setting, Options& options);

// $XDG_CONFIG_HOME/vandrel/config.toml, or $HOME/.config/vandrel/config.toml
// when XDG_CONFIG_HOME is unset, empty or relative; nothing when HOME is
// unset or empty too. A null pointer stands for an unset variable.
std::optional<std::string> configFilePath(const char* xdgConfigHome, const char* home);

// configFilePath from this process's environment.
std::optional<std::string> ConfigFilePath();

// How the command line's settings are checked; a config file's pass the same.
using SettingsCheck = std::function<Status(const Options&)>;

// The settings of the file at `path`, in the order of their lines; none when
// nothing is there. Each value must pass `check` on the built-in defaults with
// only that value set, so a failure belongs to its line. A leading "~" of a
// source, target or geocode-cache path stands for $HOME, as in the shell.
// Errors name the file, and the line where one is at fault:
//   config file /home/u/.config/vandrel/config.toml, line 3: unknown key "targt"
// The file is opened without blocking and read only when it is a regular file
// of at most kMaxConfigFileBytes.
Result<std::vector<FileSetting>> readConfigFile(const std::string& path,
                                                const SettingsCheck& check);

}  // namespace vandrel::config

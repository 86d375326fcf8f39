#include "config/config_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>

#include "base/fd.h"
#include "base/quote.h"
#include "base/sys_error.h"

namespace vandrel::config {
namespace {

using Field =
    std::variant<std::string Options::*, int Options::*, std::vector<std::string> Options::*>;

struct Key {
  std::string_view name;
  Field field;
  bool isPath = false;
};

// --confirm and --reimport are left out: flags that the command line could
// not turn off again.
const std::array kKeys = {
    Key{"source", &Options::Source, true},
    Key{"target", &Options::Target, true},
    Key{"lang", &Options::Lang},
    Key{"geocoder", &Options::Geocoder},
    Key{"geocoder-url", &Options::GeocoderUrl},
    Key{"geocode-cache", &Options::GeocodeCache, true},
    Key{"geohash-precision", &Options::GeohashPrecision},
    Key{"segment-gap-minutes", &Options::SegmentGapMinutes},
    Key{"collision-mode", &Options::CollisionMode},
    Key{"copier", &Options::Copier},
    Key{"transfers", &Options::Transfers},
    Key{"verify-by", &Options::VerifyBy},
    Key{"time-shift", &Options::TimeShift},
    Key{"backup", &Options::Backups, true},
    Key{"backup-optional", &Options::OptionalBackups, true},
};

using Value = std::variant<std::string, int, std::vector<std::string>>;

const Key* findKey(std::string_view name) {
  const auto* key = std::ranges::find(kKeys, name, &Key::name);
  return key == kKeys.end() ? nullptr : key;
}

// "/home/u/" and "/home/u" alike, so that joined paths have single slashes.
std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

std::string fileLabel(const std::string& path) {
  return "config file " + escapeControls(path);
}

Error atLine(const std::string& path, std::uint32_t line, const Error& cause) {
  return Error::wrap(fmt::format("{}, line {}", fileLabel(path), line), cause);
}

// A name that leads nowhere, unlike a link to a missing file, which someone
// made and should hear about.
bool nothingAt(const std::string& path, int err) {
  struct stat info {};
  return err == ENOENT && ::lstat(path.c_str(), &info) != 0;
}

// What keeps a file of this mode from being read, "" for a regular file.
std::string_view kindProblem(mode_t mode) {
  if (S_ISREG(mode)) return "";
  return S_ISDIR(mode) ? " is a directory" : " is not a regular file";
}

// A socket cannot be opened at all; like the other kinds it is named for
// what it is rather than by the system's reason.
Error openError(const std::string& path, int err) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return Error(fileLabel(path) + std::string(kindProblem(info.st_mode)));
  }
  return sysError(fileLabel(path), err);
}

// The whole file, or nullopt when there is none.
Result<std::optional<std::string>> fileText(const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    if (nothingAt(path, err)) return std::nullopt;
    return fail(openError(path, err));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(sysError(fileLabel(path), errno));
  if (const auto problem = kindProblem(info.st_mode); !problem.empty()) {
    return fail(fileLabel(path) + std::string(problem));
  }
  // One byte more than allowed tells a file that is too large, even one
  // that grows while it is read.
  std::string text(kMaxConfigFileBytes + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n = readSome(fd.get(), std::span(text).subspan(size));
    if (n < 0) return fail(sysError(fileLabel(path), errno));
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (size > kMaxConfigFileBytes) {
    return fail(fmt::format("{} is larger than {} bytes", fileLabel(path), kMaxConfigFileBytes));
  }
  text.resize(size);
  return text;
}

// The one call into toml++, whose errors are exceptions; they end here.
Result<toml::table> parseToml(std::string_view text, const std::string& path) {
  try {
    return toml::parse(text, path);
  } catch (const toml::parse_error& error) {
    // "Error while parsing ..." reads "error while parsing ..." after the line.
    std::string description(error.description());
    if (!description.empty()) {
      description[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(description[0])));
    }
    return fail(atLine(path, error.source().begin.line, Error(description)));
  }
}

Error wrongType(const Key& key, std::string_view wanted, const toml::node& node) {
  const auto found = fmt::format("{}", fmt::streamed(node.type()));
  const auto* article = std::string_view("aeiou").contains(found.front()) ? "an" : "a";
  return Error(
      fmt::format("key {} must be {}, not {} {}", quote(key.name), wanted, article, found));
}

// The shell expands "~" on the command line; in the file "~/Albums" means the
// same, rather than a folder named "~" in the working directory.
Result<std::string> expandHome(const Key& key, const std::string& path) {
  if (path != "~" && !path.starts_with("~/")) return path;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return fail(fmt::format("unsupported --{} {} (HOME is not set)", key.name, quote(path)));
  }
  return std::string(withoutTrailingSlashes(home)) + path.substr(1);
}

// A list of texts, as `time-shift = ["+01:00", "NIKON Z 6=-00:10"]`.
Result<Value> listOf(const Key& key, const toml::node& node) {
  const auto* list = node.as_array();
  if (list == nullptr) return fail(wrongType(key, "a list of strings", node));
  std::vector<std::string> texts;
  for (const toml::node& item : *list) {
    const auto* text = item.as_string();
    if (text == nullptr) return fail(wrongType(key, "a list of strings", item));
    if (!key.isPath) {
      texts.push_back(text->get());
      continue;
    }
    Result<std::string> path = expandHome(key, text->get());
    if (!path) return fail(path.error());
    texts.push_back(std::move(*path));
  }
  return texts;
}

Result<Value> valueOf(const Key& key, const toml::node& node) {
  if (std::holds_alternative<std::vector<std::string> Options::*>(key.field)) {
    return listOf(key, node);
  }
  if (std::holds_alternative<int Options::*>(key.field)) {
    const auto* integer = node.as_integer();
    if (integer == nullptr) return fail(wrongType(key, "an integer", node));
    const std::int64_t number = integer->get();
    if (!std::in_range<int>(number)) {
      return fail(fmt::format("unsupported --{} {} (out of range)", key.name, number));
    }
    return static_cast<int>(number);
  }
  const auto* text = node.as_string();
  if (text == nullptr) return fail(wrongType(key, "a string", node));
  if (!key.isPath) return text->get();
  return expandHome(key, text->get());
}

struct Entry {
  std::string_view key;
  const toml::node* node;
  std::uint32_t line;
};

// The table keeps its keys sorted; the first fault is the first in the file.
std::vector<Entry> entriesByLine(const toml::table& table) {
  std::vector<Entry> entries;
  for (const auto& [key, node] : table) {
    entries.push_back({key.str(), &node, key.source().begin.line});
  }
  std::ranges::stable_sort(entries, {}, &Entry::line);
  return entries;
}

Result<FileSetting> checkedSetting(const Entry& entry, const SettingsCheck& check) {
  const Key* key = findKey(entry.key);
  if (key == nullptr) return fail(fmt::format("unknown key {}", quote(entry.key)));
  auto value = valueOf(*key, *entry.node);
  if (!value) return fail(value.error());
  FileSetting setting{std::string(entry.key), std::move(*value), entry.line};
  Options alone;
  applySetting(setting, alone);
  if (auto checked = check(alone); !checked) return fail(checked.error());
  return setting;
}

Result<std::vector<FileSetting>> settingsOf(const toml::table& table, const std::string& path,
                                            const SettingsCheck& check) {
  std::vector<FileSetting> settings;
  for (const auto& entry : entriesByLine(table)) {
    auto setting = checkedSetting(entry, check);
    if (!setting) return fail(atLine(path, entry.line, setting.error()));
    settings.push_back(std::move(*setting));
  }
  return settings;
}

}  // namespace

void applySetting(const FileSetting& setting, Options& options) {
  const Key* key = findKey(setting.key);
  if (key == nullptr) return;
  std::visit(
      [&](auto member) {
        using Type = std::remove_reference_t<decltype(options.*member)>;
        if (const auto* value = std::get_if<Type>(&setting.value)) options.*member = *value;
      },
      key->field);
}

std::optional<std::string> configFilePath(const char* xdgConfigHome, const char* home) {
  // A relative XDG_CONFIG_HOME is ignored, as desktops ignore it.
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
    return std::string(withoutTrailingSlashes(xdgConfigHome)) + "/vandrel/config.toml";
  }
  if (home != nullptr && home[0] != '\0') {
    return std::string(withoutTrailingSlashes(home)) + "/.config/vandrel/config.toml";
  }
  return std::nullopt;
}

std::optional<std::string> ConfigFilePath() {
  return configFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

Result<std::vector<FileSetting>> readConfigFile(const std::string& path,
                                                const SettingsCheck& check) {
  auto text = fileText(path);
  if (!text) return fail(text.error());
  if (!*text) return std::vector<FileSetting>{};
  auto table = parseToml(**text, path);
  if (!table) return fail(table.error());
  return settingsOf(*table, path, check);
}

}  // namespace vandrel::config

#include "remote/remote_target.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/quote.h"
#include "base/text.h"

namespace vandrel::remote {
namespace {

struct Param {
  std::string_view key;
  std::optional<std::string_view> value;  // as written, quotes included
};

// A value cut at rclone's separators: the remote's name (with the leading
// colon of a connection string), its parameters, and what follows the colon
// that ends them. A value that breaks off keeps its rest in the last
// parameter's value, so that a secret there is still hidden when shown.
struct FsText {
  std::string_view head;
  std::vector<Param> params;
  std::optional<std::string_view> path;  // none without an ending colon
  std::optional<std::string> problem;
};

bool isNameChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Bytes of UTF-8 sequences stand for the letters rclone allows beyond ASCII.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         byte >= 0x80 || c == '_' || c == '-' || c == '.' || c == ' ';
}

// rclone's rule for remote names; a name starting with "-" would read as a flag.
bool isValidName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, isNameChar) && name.front() != ' ' &&
         name.front() != '-' && name.back() != ' ';
}

bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The position just after the quote that closes the one at `open`, or npos.
std::size_t quotedEnd(std::string_view text, std::size_t open) {
  const char quote = text[open];
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] != quote) continue;
    if (i + 1 < text.size() && text[i + 1] == quote) {
      ++i;  // a doubled quote stands for itself
      continue;
    }
    return i + 1;
  }
  return std::string_view::npos;
}

FsText scanFs(std::string_view value) {
  FsText fs;
  std::size_t at = value.find_first_of(",:", value.starts_with(':') ? 1 : 0);
  fs.head = value.substr(0, at);
  while (at < value.size() && value[at] == ',') {
    const std::size_t keyStart = at + 1;
    at = value.find_first_of("=,:", keyStart);
    Param& param = fs.params.emplace_back(Param{value.substr(keyStart, at - keyStart), {}});
    if (param.key.empty() || !std::ranges::all_of(param.key, isKeyChar)) {
      fs.problem = fmt::format("invalid parameter name {}", quote(param.key));
    }
    if (at == std::string_view::npos || value[at] != '=') continue;
    const std::size_t valueStart = at + 1;
    if (valueStart < value.size() && (value[valueStart] == '"' || value[valueStart] == '\'')) {
      at = quotedEnd(value, valueStart);
      if (at == std::string_view::npos) {
        fs.problem = "unterminated quoted value";
      } else if (at < value.size() && value[at] != ',' && value[at] != ':') {
        fs.problem = "a quoted value must be followed by \",\" or \":\"";
        at = std::string_view::npos;
      }
    } else {
      at = value.find_first_of(",:", valueStart);
    }
    param.value = value.substr(valueStart, at - valueStart);
  }
  if (at < value.size()) fs.path = value.substr(at + 1);
  return fs;
}

bool holdsSecret(std::string_view key) {
  static constexpr std::array<std::string_view, 5> kSecretEndings = {"pass", "password", "token",
                                                                     "secret", "key"};
  const std::string lower = asciiLower(key);
  return std::ranges::any_of(kSecretEndings,
                             [&](std::string_view ending) { return lower.ends_with(ending); });
}

std::string render(const FsText& fs) {
  std::string shown(fs.head);
  for (const Param& param : fs.params) {
    shown += ',';
    shown += param.key;
    if (!param.value) continue;
    shown += '=';
    shown += holdsSecret(param.key) ? "***" : *param.value;
  }
  if (fs.path) {
    shown += ':';
    shown += *fs.path;
  }
  return shown;
}

bool isLocalForSure(std::string_view value) {
  if (value.empty() || value.starts_with('/') || value.starts_with("./") ||
      value.starts_with("../")) {
    return true;
  }
  struct stat st {};
  return ::lstat(std::string(value).c_str(), &st) == 0;
}

}  // namespace

Result<std::optional<RemoteTarget>> parseTarget(std::string_view value) {
  if (isLocalForSure(value)) return std::nullopt;
  FsText fs = scanFs(value);
  const bool connection = value.starts_with(':');
  if (!fs.problem && !fs.path) fs.problem = "no \":\" ends the remote";
  if (!fs.problem && !isValidName(connection ? fs.head.substr(1) : fs.head)) {
    fs.problem = fmt::format("invalid remote name {}", quote(fs.head));
  }
  if (fs.problem) {
    if (!connection) return std::nullopt;
    return fail(fmt::format("connection string {}: {}", quote(render(fs)), *fs.problem));
  }
  const std::size_t fsLength = value.size() - fs.path->size();
  return RemoteTarget{std::string(value.substr(0, fsLength)), std::string(*fs.path)};
}

std::string shownTarget(std::string_view value) {
  if (Result<std::optional<RemoteTarget>> target = parseTarget(value); target && !*target) {
    return std::string(value);
  }
  return render(scanFs(value));
}

}  // namespace vandrel::remote

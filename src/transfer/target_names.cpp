#include "transfer/target_names.h"

#include <fmt/format.h>

#include "base/path.h"
#include "base/quote.h"

namespace vandrel::transfer {

Result<std::string> SegmentTargetNames::next(std::string_view source) {
  const std::string_view base = baseName(source);
  auto seen = seen_.try_emplace(std::string(base), 0).first;
  return resolveTargetName(seen->first, ++seen->second, mode_);
}

Result<std::string> resolveTargetName(const std::string& base, int occurrence,
                                      const std::string& mode) {
  if (occurrence < 2) return base;
  if (mode == "suffix" || mode == "ask") return uniqueName(base, occurrence);
  if (mode == "fail") return fail("filename collision: " + base);
  return fail("unsupported collision mode " + quote(mode));
}

std::string uniqueName(const std::string& name, int n) {
  if (n < 2) return name;
  std::size_t mark = name.find_last_of("./");
  std::size_t split = mark != std::string::npos && name[mark] == '.' ? mark : name.size();
  return fmt::format("{}_{}{}", name.substr(0, split), n, name.substr(split));
}

}  // namespace vandrel::transfer

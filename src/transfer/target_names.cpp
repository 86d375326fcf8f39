#include "transfer/target_names.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/path.h"
#include "base/quote.h"
#include "base/text.h"

namespace vandrel::transfer {

SegmentTargetNames::SegmentTargetNames(std::string mode, std::span<const std::string> files,
                                       std::span<const std::string> taken)
    : mode_(std::move(mode)) {
  // A generated name must also avoid a file's own name further down the
  // segment: that file keeps its name, and would find "its" target taken.
  for (const std::string& file : files) taken_.insert(caseFolded(baseName(file)));
  for (const std::string& name : taken) inFolder_.insert(caseFolded(name));
  taken_.insert(inFolder_.begin(), inFolder_.end());
}

Result<std::string> SegmentTargetNames::next(std::string_view source) {
  const std::string base(baseName(source));
  const std::string folded = caseFolded(base);
  int& seen = seen_[folded];
  // A first occurrence is among the names taken from the start, unless
  // another file bears its name in the folder already.
  if (++seen == 1 && !inFolder_.contains(folded)) {
    if (base.size() <= kMaxNameBytes) return base;
    // Longer than ext4 takes, though a card's exFAT holds it (255 UTF-16
    // units): cut as a suffixed name is, unless that meets a taken name.
    std::string cut = withSuffix(base, "");
    if (taken_.insert(caseFolded(cut)).second) return cut;
  }
  for (int n = std::max(seen, 2);; ++n) {
    Result<std::string> name = resolveTargetName(base, n, mode_);
    if (!name || taken_.insert(caseFolded(*name)).second) return name;
  }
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
  return withSuffix(name, fmt::format("_{}", n));
}

std::string withSuffix(const std::string& name, std::string_view suffix) {
  std::size_t mark = name.find_last_of("./");
  std::size_t split = mark != std::string::npos && name[mark] == '.' ? mark : name.size();
  const std::string_view extension = std::string_view(name).substr(split);
  const std::size_t fixed = suffix.size() + extension.size();
  // An extension that leaves no room is kept whole all the same: the file
  // system then refuses the name, and the file is reported, not misnamed.
  const std::size_t room = fixed < kMaxNameBytes ? kMaxNameBytes - fixed : 0;
  const std::string_view stem = utf8Prefix(std::string_view(name).substr(0, split), room);
  return fmt::format("{}{}{}", stem, suffix, extension);
}

}  // namespace vandrel::transfer

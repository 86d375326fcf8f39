/*
 * Words the closing block about the card: what stays on it, and whether it may be formatted.
 * cardRemainsReport looks at the card through findCardRemains and hands the result to
 * describeCardRemains, which picks one of three texts: unreadable card, nothing staying, or a list
 * with its count. Paths, counts and error texts pass through escapeControls before they reach the
 * terminal.
 */
#include "cli/card_remains_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ranges>
#include <vector>

#include "base/quote.h"
#include "planning/card_walk.h"

namespace vandrel::cli {
namespace {

// Enough names to find the kind of file on the card; the count says the rest.
constexpr std::size_t kNamesShown = 3;

std::string filesWord(std::size_t count) {
  return count == 1 ? "file" : "files";
}

// A card path as the user finds it below the folder they chose.
std::string shown(const std::string& path, const std::string& root) {
  // The slash makes the prefix end at a folder boundary. With root "/card", "/card/DCIM/a.jpg"
  // becomes "DCIM/a.jpg", while "/card2/a.jpg" does not match and is shown whole.
  const std::string prefix = root.ends_with('/') ? root : root + "/";
  return escapeControls(path.starts_with(prefix) ? path.substr(prefix.size()) : path);
}

// "a, b, c and 4 more"
template <typename Item, typename Name>
std::string firstNames(const std::vector<Item>& items, Name name) {
  // Five items give three names and "and 2 more"; three items or fewer give the names alone. Only
  // the names shown are run through `name`.
  const std::size_t count = std::min(items.size(), kNamesShown);
  std::string names = fmt::format(
      "{}", fmt::join(items | std::views::take(count) | std::views::transform(name), ", "));
  if (items.size() > count) names += fmt::format(" and {} more", items.size() - count);
  return names;
}

// "- <what>: N files: a, b, c and 4 more", or nothing for none.
template <typename Item, typename Name>
std::string kindLine(std::string_view what, const std::vector<Item>& items, Name name) {
  if (items.empty()) return {};
  return fmt::format("- {}: {} {}: {}\n", what, items.size(), filesWord(items.size()),
                     firstNames(items, name));
}

std::string listed(const transfer::CardRemains& left, const std::string& root) {
  auto path = [&root](const std::string& file) { return shown(file, root); };
  std::string lines;
  // Not built with kindLine, because the count here is split by file extension instead of being
  // one total.
  if (!left.notImported.empty()) {
    lines += fmt::format(
        "- Not imported: {}: {}\n",
        escapeControls(planning::describeCounts(planning::countByExtension(left.notImported))),
        firstNames(left.notImported, path));
  }
  lines += kindLine("Sidecars without their photo", left.orphans, path);
  // Each kept file carries its own reason, put in brackets after its name.
  lines += kindLine("Kept by the clean-up", left.kept, [&root](const transfer::KeptSource& k) {
    return fmt::format("{} ({})", shown(k.source, root), k.reason);
  });
  lines += kindLine("No copy read back in this run", left.unverified, path);
  return lines;
}

}  // namespace

std::string describeCardRemains(const Result<transfer::CardRemains>& left,
                                const std::string& sourceRoot) {
  // A card that could not be read to its end gets the verdict "no", since files nobody saw may
  // still be on it.
  if (!left) {
    return fmt::format(
        "Left on the card: unknown ({})\n"
        "Safe to format: no — the card could not be read to its end (see above)\n",
        escapeControls(left.error().text()));
  }
  const int staying = left->staying();
  if (staying == 0) {
    return "Left on the card: nothing without a verified copy\n"
           "Safe to format: yes — every file on the card has a verified copy\n";
  }
  // `listed` supplies whole lines with their newlines, or nothing, so the verdict follows it
  // without a separator.
  return fmt::format("Left on the card:\n{}Safe to format: no — {} {} on the card (see above)\n",
                     listed(*left, sourceRoot), staying,
                     staying == 1 ? "file stays" : "files stay");
}

std::string cardRemainsReport(const std::string& sourceRoot,
                              std::span<const transfer::CopiedFile> copies,
                              std::span<const transfer::KeptSource> kept) {
  return describeCardRemains(transfer::findCardRemains(sourceRoot, copies, kept), sourceRoot);
}

}  // namespace vandrel::cli

/*
 * Builds the texts of the run wizard as lists of lines, from the settings, the plan and, once the
 * copy has run, its results. The helpers hand raw lines to one another, and each summary ends in
 * joinLines, which escapes and joins them. wizardState owns the plan and the confirmed steps but
 * reads the settings through a reference, so a changed target shows in the next text. After the
 * copy, tallyReadBack sorts the copies by their content check; VerifySummary prints that tally,
 * and cleanUpWithheld uses it to decide whether clean-up is offered.
 */
#include "cli/wizard_state.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ranges>

#include "base/cancel.h"
#include "base/dir_entries.h"
#include "base/format_bytes.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/text.h"
#include "planning/event_stats.h"
#include "remote/remote_target.h"
#include "transfer/target_lock.h"

namespace vandrel::cli {
namespace {

using planning::DayPlan;
using planning::ScanResult;
using planning::SegmentPlan;

constexpr std::size_t kSourcePreviewEntries = 6;
constexpr std::size_t kPreflightEventTypes = 6;
constexpr std::size_t kPreflightDays = 5;
constexpr std::size_t kKeptSourcesShown = 10;
// Shared by the lists of collisions, warnings and failed copies; the totals printed beside them
// are not cut by it.
constexpr std::size_t kNamesShown = 10;

// Names from the card and the places service are shown escaped, so no
// control character reaches the terminal and no name spans two lines.
std::string joinLines(const std::vector<std::string>& lines) {
  // Escaping works on each element before the join, so the line breaks put in here are the real
  // ones. A text of several lines must be split into elements first, as expandSnapshot does.
  return fmt::format("{}", fmt::join(lines | std::views::transform(escapeControls), "\n"));
}

void append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  // `more` must be a different vector from `lines`: insert may not take its range from the vector
  // that it is growing.
  lines.insert(lines.end(), more.begin(), more.end());
}

// Calls `visit` with every day and segment of the plan, in plan order.
template <typename Visit>
void forEachSegment(const ScanResult& plan, Visit visit) {
  // A day without segments gives no call at all, so callers cannot count days through this.
  for (const DayPlan& day : plan.Days) {
    for (const SegmentPlan& segment : day.Segments) visit(day, segment);
  }
}

// "- <item>" for the first `limit` items, then how many more.
template <typename Item, typename Describe>
std::vector<std::string> listLines(const std::vector<Item>& items, std::size_t limit,
                                   Describe describe) {
  std::vector<std::string> lines;
  // With 13 items and a limit of 10, ten lines are followed by "- ... and 3 more"; with exactly 10
  // there is no closing line. As `shown` is at most the size, the unsigned subtraction below
  // cannot wrap.
  const std::size_t shown = std::min(items.size(), limit);
  for (std::size_t i = 0; i < shown; ++i) lines.push_back("- " + describe(items[i]));
  if (items.size() > shown) lines.push_back(fmt::format("- ... and {} more", items.size() - shown));
  return lines;
}

// The describer for lists whose items are already text. It does not escape, since joinLines does
// that for the finished line.
std::string asIs(const std::string& name) {
  return name;
}

// A heading and its list, after a blank line; nothing for an empty list.
template <typename Item, typename Describe>
std::vector<std::string> listBlock(std::string heading, const std::vector<Item>& items,
                                   std::size_t limit, Describe describe) {
  // Leaving before the heading is added lets callers append the block without a test of their own.
  if (items.empty()) return {};
  std::vector<std::string> lines = {"", std::move(heading)};
  append(lines, listLines(items, limit, describe));
  return lines;
}

// The first sources kept on the card for want of a verified copy, by name,
// then how many more.
std::vector<std::string> keptSourceLines(const std::vector<std::string>& kept) {
  return listBlock("Kept on the card (copy not verified by content):", kept, kKeptSourcesShown,
                   asIs);
}

// In the plan report's words, the name first: a pane cuts long lines, and
// the name is what the user must find on the card.
std::string describeCollision(const planning::CollisionStat& c) {
  return fmt::format("file={} count={} day={} segment={}", c.FileName, c.Occurrences, c.Day,
                     c.Segment);
}

// How the execute step names the copier that will do the copying.
std::string copierName(const std::string& copier) {
  return copier == "builtin" ? std::string("the built-in copier") : copier;
}

// What the execute step says the copy and its check will be: an album on a
// remote is written through rclone's server whatever the copier, and read
// back through it, or checked by its hashes.
std::vector<std::string> nextSteps(const config::Options& options) {
  const auto remote = remote::parseTarget(options.Target);
  // The first test catches a target that could not be parsed, the second one that parsed but names
  // no remote. Both get the wording for a local disk.
  if (!remote || !*remote) {
    return {"- apply copy with " + copierName(options.Copier),
            "- verify each copy by size, and by content read back from the disk"};
  }
  // options.Copier is left out on purpose of the remote wording. Any VerifyBy other than
  // "remote-hash" is described as reading back through the server.
  return {"- apply copy with rclone",
          options.VerifyBy == "remote-hash"
              ? "- verify each copy by size, and by the server's MD5 or SHA-1 (else read back)"
              : "- verify each copy by size, and by content read back through the server"};
}

}  // namespace

wizardState::wizardState(const config::Options& options, planning::ScanResult plan,
                         std::vector<planning::CollisionStat> collisions)
    : options_(options), scanResult_(std::move(plan)), collisions_(std::move(collisions)) {}

wizardState newWizardState(const config::Options& options, planning::ScanResult plan,
                           std::vector<planning::CollisionStat> collisions) {
  return wizardState(options, std::move(plan), std::move(collisions));
}

void wizardState::AddConfirmedStep(std::string title, std::string snapshot) {
  // Steps are told apart by title alone, so confirming a screen again replaces its text instead of
  // listing it twice. `title` is moved from only after this search, in the branch that appends.
  auto same = std::ranges::find(steps_, title, &confirmedStep::title);
  if (same != steps_.end()) {
    same->snapshot = std::move(snapshot);
  } else {
    steps_.push_back({std::move(title), std::move(snapshot)});
  }
}

std::string wizardState::LeftSummary() const {
  return buildLeftSummary();
}

std::string wizardState::buildLeftSummary() const {
  std::vector<std::string> lines = buildBaseLeft();
  if (!steps_.empty()) {
    append(lines, {"", "Confirmed Steps"});
    for (const confirmedStep& step : steps_) {
      lines.push_back(step.title);
      // The snapshot is split into lines here, at display time, while steps_ keeps it as it was
      // confirmed. The blank line after each step also follows the last one, so with confirmed
      // steps the pane text ends in a line break.
      append(lines, expandSnapshot(step.snapshot));
      lines.emplace_back();
    }
  }
  return joinLines(lines);
}

std::vector<std::string> wizardState::buildBaseLeft() const {
  const config::Options& options = options_.get();
  std::vector<std::string> lines = {"Step 1 - Source Directory", options.Source, ""};
  // This reads the source directory from disk on each call, whereas the segments it lists come
  // from the stored plan. The two can differ if the card changes after the plan was built.
  append(lines, buildSourceDetailsLines(options.Source, scanResult_));
  append(lines, {"", "Step 2 - Target Directory", remote::shownTarget(options.Target), "",
                 "Collision mode: " + options.CollisionMode, "", "Create Preview"});
  append(lines, buildCreatePreviewLines(scanResult_));
  return lines;
}

std::string wizardState::PreflightSummary() const {
  const config::Options& options = options_.get();
  const planning::EventStats events = planning::BuildEventStats(scanResult_);
  std::vector<std::string> lines;
  // Warnings about the whole plan go in ahead of the source and target. Those about single files
  // are counted further down and listed at the end.
  if (const std::string warning = planning::journalWithoutCopiesWarning(scanResult_);
      !warning.empty()) {
    lines.push_back("Warning: " + warning);
  }
  if (!scanResult_.GeocodingFailure.empty()) {
    lines.push_back("Warning: " + scanResult_.GeocodingFailure);
  }
  append(lines, {
                    "Source: " + options.Source,
                    "Target: " + remote::shownTarget(options.Target),
                    fmt::format("Days: {} | Segments: {} | Files: {}", scanResult_.Days.size(),
                                events.segments, scanResult_.TotalFiles),
                    "Total size: " + formatBytes(scanResult_.TotalBytes),
                });
  if (const std::string sidecars = planning::sidecarsLine(scanResult_); !sidecars.empty()) {
    lines.push_back(sidecars);
  }
  if (!scanResult_.ImportedBefore.empty()) {
    lines.push_back(planning::importedBeforeLine(scanResult_));
  }
  if (!scanResult_.NoLongerInAlbum.empty()) {
    lines.push_back(planning::noLongerInAlbumLine(scanResult_));
  }
  append(lines, {
                    fmt::format("Distinct event types: {}", events.distinct),
                    fmt::format("Geocode requests: {} | Collisions: {} | Warnings: {}",
                                scanResult_.GeocodeRequests, collisions_.size(),
                                scanResult_.Warnings.size()),
                    "Top event types:",
                });
  // Nothing is sorted here: the first six entries are taken in the order BuildEventStats gives
  // them.
  const std::size_t types = std::min(kPreflightEventTypes, events.counts.size());
  for (std::size_t i = 0; i < types; ++i) {
    lines.push_back(fmt::format("- {}: {}", events.counts[i].Label, events.counts[i].Count));
  }
  if (types == 0) lines.emplace_back("- none");
  lines.emplace_back("Preview (first days):");
  const std::size_t days = std::min(kPreflightDays, scanResult_.Days.size());
  for (std::size_t i = 0; i < days; ++i) {
    const DayPlan& day = scanResult_.Days[i];
    lines.push_back(fmt::format("- {} ({} files, {} segments)", day.FolderName, day.FilesCount,
                                day.Segments.size()));
  }
  // For 8 days, five are listed and this adds "- ... 3 more days". The test also keeps the
  // unsigned subtraction from wrapping when there are fewer than five.
  if (scanResult_.Days.size() > kPreflightDays) {
    lines.push_back(fmt::format("- ... {} more days", scanResult_.Days.size() - kPreflightDays));
  }
  append(lines, listBlock("Preflight collisions:", collisions_, kNamesShown, describeCollision));
  append(lines, listBlock("Warnings:", scanResult_.Warnings, kNamesShown, asIs));
  return joinLines(lines);
}

std::string wizardState::ExecuteSummary() const {
  const config::Options& options = options_.get();
  std::vector<std::string> lines = {
      "Source: " + options.Source,
      "Target: " + remote::shownTarget(options.Target),
      "Collision mode: " + options.CollisionMode,
      fmt::format("Files: {} | Days: {}", scanResult_.TotalFiles, scanResult_.Days.size()),
      "",
      "Next step:",
  };
  append(lines, nextSteps(options));
  // Shown whatever the settings are; whether clean-up is really offered is known only after the
  // copy, from cleanUpWithheld.
  lines.emplace_back("- optional cleanup of verified source files");
  return joinLines(lines);
}

std::string wizardState::VerifySummary(const transfer::VerifyReport& report,
                                       const transfer::ApplySummary& summary,
                                       const std::optional<Error>& copyError,
                                       const std::string& verifiedMeans) const {
  const config::Options& options = options_.get();
  // Two checks meet in this text: `report` holds the comparison of planned files by size, and this
  // tally the comparison of copies by content. Their counts need not agree, because they cover
  // different sets of files.
  const readBackTally readBack = tallyReadBack(summary);
  std::vector<std::string> lines = {
      "Source: " + options.Source,
      "Target: " + remote::shownTarget(options.Target),
      "",
      "Verification:",
      fmt::format("- planned files: {}", report.Planned),
      fmt::format("- verified (size match): {}", report.Verified),
      fmt::format("- missing targets: {}", report.MissingTargets),
      fmt::format("- size mismatches: {}", report.SizeMismatches),
      fmt::format("- source missing/stat errors: {}/{}", report.MissingSources,
                  report.SourceStatErrors),
      fmt::format("- target stat errors: {}", report.TargetStatErrors),
      fmt::format("- verified (content match): {}", readBack.verified),
      fmt::format("- content mismatches: {}", readBack.mismatches),
  };
  if (!verifiedMeans.empty()) lines.push_back(verifiedMeans);
  if (copyError) append(lines, {"", "Apply status: finished with copy warnings/errors"});
  // readBack.mismatches is not added, because each mismatched copy is already in `kept`. A file
  // that fails both checks may still count twice, which does no harm as the sum is only compared
  // with zero.
  const int problems = report.MissingTargets + report.SizeMismatches + report.MissingSources +
                       report.SourceStatErrors + report.TargetStatErrors +
                       static_cast<int>(readBack.kept.size());
  if (problems > 0) lines.emplace_back("Only verified files are eligible for deletion.");
  append(lines, {"", "Copy result:",
                 fmt::format("- copied this run: {}", transfer::mediaCopies(summary.Copied)),
                 fmt::format("- skipped existing targets: {}", summary.SkippedExisting.size())});
  if (!summary.Earlier.empty()) {
    lines.push_back(fmt::format("- imported before: {}", transfer::mediaCopies(summary.Earlier)));
  }
  lines.push_back(fmt::format("- cleanup eligible: {}", readBack.verified));
  append(lines, keptSourceLines(readBack.kept));
  append(lines, listBlock("Not copied (the copy failed):", summary.Failed, kNamesShown, asIs));
  if (transfer::copiesShareFileSystemWithSources(summary.Copied)) {
    append(lines, {"", "Warning: the copies are on the same file system as the source."});
  }
  // Uses the same summary and error as the clean-up decision, so the reason shown is the one that
  // holds the clean-up back.
  if (auto why = cleanUpWithheld(summary, copyError)) {
    append(lines, {"", "Cleanup not offered: " + *why + "."});
  }
  return joinLines(lines);
}

std::optional<std::string> cleanUpWithheld(const transfer::ApplySummary& summary,
                                           const std::optional<Error>& copyError) {
  // An error outranks everything below, even when some copies were verified. The two particular
  // kinds are tested before the general answer, which would otherwise hide them.
  if (copyError) {
    if (copyError->is(ErrCanceled())) return "the copy was cancelled";
    if (copyError->is(transfer::ErrTargetInUse())) {
      return "the target is in use by another vandrel run";
    }
    return "the copy had errors";
  }
  // Files imported by an earlier run count as well: with nothing copied now but something in
  // Earlier, the decision falls to the content check below.
  if (summary.Copied.empty() && summary.Earlier.empty()) {
    if (summary.SkippedExisting.empty()) return "nothing was copied in this run";
    return "all files were already in the target";
  }
  // One verified photo or video is enough to offer the clean-up; the copies that failed the check
  // are in the tally's `kept`. Sidecars do not raise `verified`, so a run in which only sidecars
  // matched ends here.
  if (tallyReadBack(summary).verified == 0) return "no copy was verified by content";
  return std::nullopt;
}

std::string importSummary(const std::string& target, const transfer::ApplySummary& summary,
                          std::optional<int> deleted) {
  // Day folder name -> files and bytes copied into it, in the order of copying.
  std::vector<std::pair<std::string, std::pair<int, std::int64_t>>> days;
  for (const transfer::CopiedFile& copy : summary.Copied) {
    // The target is taken to end in day/segment/file. For "/album/day1/seg1/a.jpg" the first cut
    // leaves "/album/day1/seg1", the second "/album/day1", and the base name is "day1". A change
    // of the folder depth must be followed here.
    const std::string segmentFolder = copy.Target.substr(0, copy.Target.rfind('/'));
    const std::string day(baseName(segmentFolder.substr(0, segmentFolder.rfind('/'))));
    // A vector searched by name keeps the days in the order they first appear, which a sorted map
    // would lose. A day that turns up again later is added to its existing entry.
    auto found = std::ranges::find(days, day, &decltype(days)::value_type::first);
    if (found == days.end()) found = days.insert(days.end(), {day, {0, 0}});
    // Sidecars are counted as part of their photos, but their bytes are
    // the day's all the same.
    if (copy.SidecarOf.empty()) ++found->second.first;
    // A photo of 5000 bytes with a sidecar of 200 gives 1 file and 5200 bytes. A day that received
    // only sidecars is listed with 0 files but with their bytes.
    found->second.second += copy.source.size;
  }
  std::vector<std::string> lines = {"Imported into " + remote::shownTarget(target) + ":"};
  for (const auto& [day, counted] : days) {
    lines.push_back(
        fmt::format("- {}: {} files, {}", day, counted.first, formatBytes(counted.second)));
  }
  if (days.empty()) lines.emplace_back("- nothing new");
  lines.push_back(
      fmt::format("Already in the target (skipped): {} files", summary.SkippedExisting.size()));
  if (!summary.Earlier.empty()) {
    lines.push_back(
        fmt::format("Imported before: {} files", transfer::mediaCopies(summary.Earlier)));
  }
  // No value means that no clean-up was chosen and prints "none"; a clean-up that deleted nothing
  // prints "0 files".
  lines.push_back(deleted ? fmt::format("Deleted from the card: {} files", *deleted)
                          : std::string("Deleted from the card: none"));
  return joinLines(lines) + "\n";
}

readBackTally tallyReadBack(const transfer::ApplySummary& summary) {
  readBackTally tally;
  for (const transfer::CopiedFile& copy : transfer::allCopies(summary)) {
    if (copy.check == transfer::ContentCheck::Match) {
      // Photos and videos are counted, as in the check by size; their
      // sidecars go with them.
      if (copy.SidecarOf.empty()) ++tally.verified;
      // Stands outside the sidecar test so that a matched sidecar is passed over too: it is not
      // counted, but it must not land in `kept` either.
      continue;
    }
    // Sidecars do count here and in `kept`. With a matched photo, its mismatched sidecar and a
    // second photo that was not read, the tally is verified 1, mismatches 1 and two kept sources.
    if (copy.check == transfer::ContentCheck::Mismatch) ++tally.mismatches;
    tally.kept.push_back(copy.Source);
  }
  return tally;
}

sourceStats collectSourceStats(const std::string& dir) {
  auto entries = readSortedDir(dir);
  if (!entries) return {};
  sourceStats stats;
  stats.entries = static_cast<int>(entries->size());
  for (const DirEntry& entry : *entries) {
    if (stats.preview.size() == kSourcePreviewEntries) break;
    stats.preview.push_back(entry.isDir ? entry.name + "/" : entry.name);
  }
  // The added "/" can upset the order of the names: in byte order "DCIM" comes before "DCIM.txt",
  // but "DCIM/" comes after it. Sorting after the cut reorders the six chosen names without
  // changing which they are.
  std::ranges::sort(stats.preview);
  const TreeSize tree = measureTree(dir);
  stats.files = tree.files;
  stats.bytes = tree.bytes;
  return stats;
}

std::vector<std::string> buildSourceDetailsLines(const std::string& source,
                                                 const planning::ScanResult& plan) {
  const sourceStats stats = collectSourceStats(source);
  std::vector<std::string> lines = {
      fmt::format("Stats: entries={} | files(recursive)={} | size(recursive)={}", stats.entries,
                  stats.files, formatBytes(stats.bytes)),
  };
  if (!stats.preview.empty()) {
    lines.push_back(fmt::format("Preview: {}", fmt::join(stats.preview, ", ")));
  }
  append(lines,
         {"", planning::describeEventStats(planning::BuildEventStats(plan)), "Segment Preview"});
  // This list has no limit, so its length grows with the plan, unlike the preview of source
  // entries above.
  forEachSegment(plan, [&](const DayPlan& day, const SegmentPlan& segment) {
    lines.push_back(fmt::format("- {}/{}", day.FolderName, segment.FolderName));
  });
  return lines;
}

std::vector<std::string> buildCreatePreviewLines(const planning::ScanResult& plan) {
  std::vector<std::string> lines;
  forEachSegment(plan, [&](const DayPlan& day, const SegmentPlan& segment) {
    lines.push_back(fmt::format("- {}/{} ({} files)", day.FolderName, segment.FolderName,
                                segment.Files.size()));
  });
  if (lines.empty()) lines.emplace_back("- no segments");
  return lines;
}

std::vector<std::string> expandSnapshot(std::string_view snapshot) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // `start` may equal the size, where substr still gives an empty piece, but not exceed it, where
  // substr would throw. For "a\n\n b", of size 5, the pieces start at 0, 2 and 3 and give "- a",
  // nothing and "- b"; `start` then becomes 6 and the loop ends.
  while (start <= snapshot.size()) {
    std::size_t end = snapshot.find('\n', start);
    // Without this the last line would leave `end` at npos, and end + 1 would wrap to 0 and start
    // the loop over without end.
    if (end == std::string_view::npos) end = snapshot.size();
    const std::string_view line = trimSpace(snapshot.substr(start, end - start));
    if (!line.empty()) lines.push_back("- " + std::string(line));
    start = end + 1;
  }
  if (lines.empty()) lines.emplace_back("- (empty)");
  return lines;
}

}  // namespace vandrel::cli

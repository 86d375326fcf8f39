/*
 * Puts a finished plan into the lines a user reads, and looks up what belongs to one file of a
 * segment. The text functions only read the plan and return an empty string when they have nothing
 * to tell, so a caller can test the text itself.
 */
#include "planning/plan_model.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/path.h"

namespace vandrel::planning {

const char* toString(SegmentMode mode) {
  switch (mode) {
    case SegmentMode::Stationary:
      return "stationary";
    case SegmentMode::Moving:
      return "moving";
    // There is no default case, so a compiler that checks enum switches can point out a mode added
    // later.
    case SegmentMode::Unknown:
      break;
  }
  return "unknown";
}

std::string importedBeforeLine(const ScanResult& plan) {
  if (plan.ImportedBefore.empty()) return {};
  // Sidecars count as part of their photos.
  const auto files = std::ranges::count_if(
      plan.ImportedBefore, [](const ImportedFile& file) { return file.SidecarOf.empty(); });
  return fmt::format("Imported before: {} files (not copied again; --reimport copies them)", files);
}

std::string noLongerInAlbumLine(const ScanResult& plan) {
  if (plan.NoLongerInAlbum.empty()) return {};
  return fmt::format(
      "Imported before, no longer in the album: {} (culled or moved; --reimport copies them)",
      plan.NoLongerInAlbum.size());
}

std::string journalWithoutCopiesWarning(const ScanResult& plan) {
  // An entry whose Record is not marked found came from the journal; one such copy keeps the
  // warning quiet. With 40 names in NoLongerInAlbum and nothing but found files in ImportedBefore,
  // it appears and says 40.
  const bool anyCopyFromJournal = std::ranges::any_of(
      plan.ImportedBefore, [](const ImportedFile& file) { return !file.Record.found; });
  if (plan.NoLongerInAlbum.empty() || anyCopyFromJournal) return {};
  return fmt::format(
      "the album's journal knows {} files of this card, but none of their copies is in the "
      "album (was its .vandrel folder copied from another album?)",
      plan.NoLongerInAlbum.size());
}

bool leavesFilesOut(const ScanResult& plan) {
  return !plan.ImportedBefore.empty() || !plan.NoLongerInAlbum.empty();
}

std::string notImportedLine(const ScanResult& plan) {
  if (plan.NotImported.empty()) return {};
  return "Not imported: " + describeCounts(plan.NotImported);
}

int sidecarsToCopy(const ScanResult& plan) {
  std::size_t count = 0;
  for (const DayPlan& day : plan.Days) {
    for (const SegmentPlan& segment : day.Segments) {
      for (const auto& sidecars : segment.Sidecars) count += sidecars.size();
    }
  }
  // These belong to photos already in the album, which the days leave out, so the loop above
  // cannot count them.
  for (const ImportedFile& file : plan.ImportedBefore) count += file.Sidecars.size();
  return static_cast<int>(count);
}

std::string sidecarsLine(const ScanResult& plan) {
  const int count = sidecarsToCopy(plan);
  if (count == 0) return {};
  return fmt::format("Sidecars: {} (kept with their photos)", count);
}

// The fallback indexes Files unchecked, so i must be below Files.size().
album::CardFile cardOf(const SegmentPlan& segment, std::size_t i) {
  if (i < segment.Cards.size()) return segment.Cards[i];
  album::CardFile card;
  card.name = std::string(baseName(segment.Files[i]));
  return card;
}

// The span views the segment's own vector and must not outlive it or a change to Sidecars.
std::span<const SidecarFile> sidecarsOf(const SegmentPlan& segment, std::size_t i) {
  if (i < segment.Sidecars.size()) return segment.Sidecars[i];
  return {};
}

}  // namespace vandrel::planning

#include "planning/album_placement.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
#include <span>

#include "album/album_folders.h"
#include "album/journal.h"
#include "album/journal_store.h"
#include "base/path.h"

namespace vandrel::planning {
namespace {

using album::AlbumFolders;
using album::CardFile;
using album::ImportJournal;
using album::ImportRecord;

// "a/b/c" -> {"a", "b/c"}; no "/" gives {"a", ""}.
std::pair<std::string, std::string> splitFirst(const std::string& path) {
  const std::size_t slash = path.find('/');
  if (slash == std::string::npos) return {path, ""};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

bool isRegularFileOf(const album::AlbumTree& tree, const std::string& path, std::int64_t size) {
  const std::optional<album::TreeEntry> entry = tree.look(path);
  return entry && entry->isFile && entry->size == size;
}

// "YYYY-MM-DD_HHMM-HHMM..." -> {"HHMM", "HHMM"}.
std::optional<std::pair<std::string, std::string>> folderTimes(const std::string& name) {
  auto digits = [&](std::size_t from) {
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(from),
                       name.begin() + static_cast<std::ptrdiff_t>(from + 4),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
  };
  if (name.size() < 20 || name[10] != '_' || name[15] != '-' || !digits(11) || !digits(16)) {
    return std::nullopt;
  }
  return std::pair{name.substr(11, 4), name.substr(16, 4)};
}

// The instant the local clock shows at "HHMM" and `second` on `date`
// ("YYYY-MM-DD").
std::optional<Instant> wallClock(const std::string& date, const std::string& hhmm, int second) {
  const auto number = [](std::string_view digits) {
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
  };
  return fromLocal({number(std::string_view(date).substr(0, 4)),
                    number(std::string_view(date).substr(5, 2)),
                    number(std::string_view(date).substr(8, 2)), number(hhmm.substr(0, 2)),
                    number(hhmm.substr(2, 2)), second});
}

// An existing segment folder of a day and the capture times its files span.
struct folderSpan {
  std::string folder;
  Instant first;
  Instant last;
};

// How far the segment's times lie from the span's; 0 where they overlap.
std::chrono::nanoseconds distance(const SegmentPlan& segment, const folderSpan& span) {
  if (segment.End < span.first) return span.first - segment.End;
  if (segment.Start > span.last) return segment.Start - span.last;
  return {};
}

std::int64_t sizeOf(std::span<const SidecarFile> sidecars) {
  std::int64_t size = 0;
  for (const SidecarFile& sidecar : sidecars) size += sidecar.Card.size;
  return size;
}

// Places the plan's days, one after the other.
class Placement {
 public:
  Placement(const album::AlbumTree& tree, const ImportJournal& journal, bool reimport,
            std::chrono::nanoseconds segmentGap)
      : folders_(tree), journal_(journal), reimport_(reimport), segmentGap_(segmentGap) {}

  void place(ScanResult& plan) {
    std::vector<DayPlan> days;
    for (DayPlan& day : plan.Days) {
      placeDay(day, plan.ImportedBefore);
      if (!day.Segments.empty()) days.push_back(std::move(day));
    }
    plan.Days = std::move(days);
    plan.NoLongerInAlbum = std::move(gone_);
    if (!leavesFilesOut(plan)) return;
    plan.TotalFiles = 0;
    plan.TotalBytes = 0;
    for (const DayPlan& day : plan.Days) {
      plan.TotalFiles += day.FilesCount;
      for (const SegmentPlan& segment : day.Segments) {
        for (std::size_t i = 0; i < segment.Files.size(); ++i) {
          plan.TotalBytes += cardOf(segment, i).size + sizeOf(sidecarsOf(segment, i));
        }
      }
    }
    for (const ImportedFile& file : plan.ImportedBefore) plan.TotalBytes += sizeOf(file.Sidecars);
  }

 private:
  // Where the copy of an import lies now: where it was put, or, when its
  // day folder was renamed since, at the same place in `dayFolder`.
  std::string locate(const ImportRecord& record, const std::string& dayFolder) const {
    if (dayFolder.empty() || tree().look(record.path)) return record.path;
    const std::string moved = joinPath(dayFolder, splitFirst(record.path).second);
    return tree().look(moved) ? moved : record.path;
  }

  // The day folder the album has for the date: the one holding most of
  // the day's files imported before, else the first by name; none when the
  // album has no folder of that date.
  std::string chooseDayFolder(const DayPlan& day) const {
    const std::vector<std::string> candidates = folders_.dayFolders(day.Date);
    if (candidates.empty()) return {};
    std::map<std::string, int> holding;
    for (const SegmentPlan& segment : day.Segments) {
      for (std::size_t i = 0; i < segment.Files.size(); ++i) {
        if (const ImportRecord* record = journal_.find(cardOf(segment, i))) {
          const std::string folder = splitFirst(record->path).first;
          if (std::ranges::find(candidates, folder) != candidates.end()) ++holding[folder];
        }
      }
    }
    auto most =
        std::ranges::max_element(holding, {}, [](const auto& entry) { return entry.second; });
    return most == holding.end() ? candidates.front() : most->first;
  }

  // The segment folders of the existing `dayFolder` and the times of their
  // files: those of the folder's name (its first and last minute), widened
  // by those the journal knows of files in it.
  std::vector<folderSpan> segmentSpans(const std::string& dayFolder,
                                       const std::string& date) const {
    std::vector<folderSpan> spans;
    for (const std::string& folder : folders_.subfolders(dayFolder)) {
      const auto times = folder.starts_with(date) ? folderTimes(folder) : std::nullopt;
      const auto first = times ? wallClock(date, times->first, 0) : std::nullopt;
      const auto last = times ? wallClock(date, times->second, 59) : std::nullopt;
      if (first && last) spans.push_back({folder, *first, *last});
    }
    for (const ImportRecord& record : journal_.records()) {
      const auto [day, rest] = splitFirst(record.path);
      const std::string folder = splitFirst(rest).first;
      auto span = std::ranges::find(spans, folder, &folderSpan::folder);
      if (!day.starts_with(date) || span == spans.end()) continue;
      span->first = std::min(span->first, record.card.captured);
      span->last = std::max(span->last, record.card.captured);
    }
    return spans;
  }

  // The segment's folder in the existing `dayFolder`: the one holding its
  // files imported before, else the one whose files' times lie nearest to
  // the segment's, no farther than the segment gap: the segment continues
  // what that folder holds, whichever card it came from. A segment between
  // two such folders joins the nearer; the two stay two.
  std::optional<std::string> existingSegmentFolder(const std::string& dayFolder,
                                                   const std::vector<folderSpan>& spans,
                                                   const SegmentPlan& segment,
                                                   const std::vector<std::string>& imported) const {
    for (const std::string& path : imported) {
      auto [day, rest] = splitFirst(path);
      const std::string folder = splitFirst(rest).first;
      if (day == dayFolder && !rest.empty() && rest.find('/') != std::string::npos &&
          folders_.isFolder(joinPath(dayFolder, folder))) {
        return folder;
      }
    }
    const folderSpan* nearest = nullptr;
    for (const folderSpan& span : spans) {
      if (distance(segment, span) > segmentGap_) continue;
      if (!nearest || distance(segment, span) < distance(segment, *nearest)) nearest = &span;
    }
    if (!nearest) return std::nullopt;
    return nearest->folder;
  }

  // A file of an album made before the journal, of the same name, size and
  // modification time, anywhere below the day folder, that the journal
  // does not know as another card file's copy; read once a day.
  std::optional<std::string> foundBelow(const std::string& dayFolder, const CardFile& card) {
    if (dayFolder.empty()) return std::nullopt;
    if (!albumFiles_ || albumFilesOf_ != dayFolder) {
      albumFiles_ = album::filesBelow(tree(), dayFolder);
      albumFilesOf_ = dayFolder;
    }
    auto found =
        albumFiles_->find({card.name, card.size, card.modified.time_since_epoch().count()});
    if (found == albumFiles_->end() || journal_.holdsCopyAt(found->second)) return std::nullopt;
    return found->second;
  }

  void placeDay(DayPlan& day, std::vector<ImportedFile>& importedBefore) {
    const std::string dayFolder = chooseDayFolder(day);
    if (!dayFolder.empty()) day.FolderName = dayFolder;
    const std::vector<folderSpan> spans =
        dayFolder.empty() ? std::vector<folderSpan>{} : segmentSpans(dayFolder, day.Date);
    std::vector<SegmentPlan> segments;
    day.FilesCount = 0;
    for (SegmentPlan& segment : day.Segments) {
      std::vector<std::string> importedPaths;
      SegmentPlan kept = segment;
      kept.Files.clear();
      kept.Cards.clear();
      kept.Sidecars.clear();
      for (std::size_t i = 0; i < segment.Files.size(); ++i) {
        const CardFile card = cardOf(segment, i);
        std::optional<ImportedFile> before = importedFile(dayFolder, segment.Files[i], card);
        if (before && !isRegularFileOf(tree(), before->Record.path, card.size)) {
          // The journal's word alone counts for nothing: its copy is gone.
          if (!reimport_) {
            gone_.push_back(segment.Files[i]);
            continue;
          }
          before.reset();
        }
        if (before) importedPaths.push_back(before->Record.path);
        if (before && !reimport_) {
          takeInSidecars(dayFolder, *before, sidecarsOf(segment, i), importedBefore);
          continue;
        }
        kept.Files.push_back(segment.Files[i]);
        if (i < segment.Cards.size()) kept.Cards.push_back(segment.Cards[i]);
        if (i < segment.Sidecars.size()) kept.Sidecars.push_back(segment.Sidecars[i]);
      }
      if (kept.Files.empty()) continue;
      if (!dayFolder.empty()) {
        if (auto folder = existingSegmentFolder(dayFolder, spans, kept, importedPaths)) {
          kept.FolderName = *folder;
        }
        kept.TakenNames = takenNames(joinPath(dayFolder, kept.FolderName), kept);
      }
      day.FilesCount += static_cast<int>(kept.Files.size());
      segments.push_back(std::move(kept));
    }
    day.Segments = std::move(segments);
  }

  // A file imported before goes into ImportedBefore, and so do those of its
  // sidecars imported with it; the others are to go beside its copy now.
  void takeInSidecars(const std::string& dayFolder, ImportedFile& media,
                      std::span<const SidecarFile> sidecars,
                      std::vector<ImportedFile>& importedBefore) {
    std::vector<ImportedFile> taken;
    for (const SidecarFile& sidecar : sidecars) {
      std::optional<ImportedFile> before = importedFile(dayFolder, sidecar.Path, sidecar.Card);
      if (!before || !isRegularFileOf(tree(), before->Record.path, sidecar.Card.size)) {
        media.Sidecars.push_back(sidecar);
        continue;
      }
      before->SidecarOf = media.Source;
      taken.push_back(std::move(*before));
    }
    importedBefore.push_back(std::move(media));
    std::ranges::move(taken, std::back_inserter(importedBefore));
  }

  std::optional<ImportedFile> importedFile(const std::string& dayFolder, const std::string& source,
                                           const CardFile& card) {
    if (const ImportRecord* record = journal_.find(card)) {
      ImportedFile file{source, *record, {}, {}};
      file.Record.path = locate(*record, dayFolder);
      return file;
    }
    if (auto path = foundBelow(dayFolder, card)) {
      ImportedFile file{source, {}, {}, {}};
      file.Record.card = card;
      file.Record.source = source;
      file.Record.path = *path;
      file.Record.found = true;
      return file;
    }
    return std::nullopt;
  }

  // The names in the segment's existing folder, but for those that a file
  // of the segment bears with the same size, with or without a collision
  // suffix (that may be its own copy, which the copy then compares rather
  // than naming the file around it) and empty files (no photo; what a copy
  // cut off left, which the copy clears).
  std::vector<std::string> takenNames(const std::string& folder, const SegmentPlan& segment) const {
    std::multimap<std::string, std::int64_t, std::less<>> sizes;
    for (std::size_t i = 0; i < segment.Files.size(); ++i) {
      const CardFile card = cardOf(segment, i);
      sizes.emplace(card.name, card.size);
    }
    std::vector<std::string> taken;
    for (const std::string& name : folders_.names(folder)) {
      auto [first, last] = sizes.equal_range(album::withoutCollisionSuffix(name).value_or(name));
      if (first == last) std::tie(first, last) = sizes.equal_range(name);
      const bool maybeOwn = std::any_of(first, last, [&](const auto& entry) {
        return isRegularFileOf(tree(), joinPath(folder, name), entry.second);
      });
      if (!maybeOwn && !isRegularFileOf(tree(), joinPath(folder, name), 0)) {
        taken.push_back(name);
      }
    }
    return taken;
  }

  const album::AlbumTree& tree() const { return folders_.tree(); }

  AlbumFolders folders_;
  const ImportJournal& journal_;
  const bool reimport_;
  const std::chrono::nanoseconds segmentGap_;
  std::optional<std::unordered_map<album::FileKey, std::string, album::FileKeyHash>> albumFiles_;
  std::string albumFilesOf_;
  std::vector<std::string> gone_;  // NoLongerInAlbum, in plan order
};

}  // namespace

Status placeInAlbum(ScanResult& plan, const album::AlbumTree& tree, album::JournalStore& store,
                    bool reimport, std::chrono::nanoseconds segmentGap) {
  auto copyExists = [&tree](const std::string& path, std::int64_t size) {
    return isRegularFileOf(tree, path, size);
  };
  album::CardSet cards;
  for (const DayPlan& day : plan.Days) {
    for (const SegmentPlan& segment : day.Segments) {
      for (std::size_t i = 0; i < segment.Files.size(); ++i) {
        const CardFile card = cardOf(segment, i);
        cards.add(card.name, card.size);
        for (const SidecarFile& sidecar : sidecarsOf(segment, i)) {
          cards.add(sidecar.Card.name, sidecar.Card.size);
        }
      }
    }
  }
  Result<ImportJournal> journal = ImportJournal::load(store, copyExists, &cards);
  if (!journal) return std::unexpected(journal.error());
  Placement(tree, *journal, reimport, segmentGap).place(plan);
  return {};
}

}  // namespace vandrel::planning

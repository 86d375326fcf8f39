/*
 * Lists the card's files anew, then sorts them by lookups built beforehand: the sources with a
 * matching copy, the kept sources by path, and the media of each folder. The first test a file
 * meets decides its list, so the order of the tests is part of the result. The lookups for copies
 * and kept sources hold views and pointers into the caller's spans, not copies, and serve only
 * within the one call.
 */
#include "transfer/card_remains.h"

#include <sys/stat.h>

#include <unordered_map>
#include <unordered_set>

#include "base/path.h"
#include "planning/card_walk.h"
#include "planning/scan.h"
#include "planning/sidecars.h"

namespace vandrel::transfer {
namespace {

// The card's files that hold anything, in walk order; an empty file (as
// the scan passes it by) has nothing to lose, and one gone since its folder
// was read is not there to stay.
Result<std::vector<std::string>> filesOnCard(const std::string& root) {
  std::vector<std::string> files;
  Status walked = planning::walkCardFiles(root, [&files](const std::string& path) -> Status {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !planning::isEmptyFile(st)) files.push_back(path);
    return {};
  });
  if (!walked) return fail(walked.error());
  return files;
}

// The photos and videos of each folder, for sidecars to find theirs.
std::unordered_map<std::string_view, planning::FolderMedia> mediaByFolder(
    const std::vector<std::string>& files) {
  std::unordered_map<std::string_view, planning::FolderMedia> folders;
  for (const std::string& file : files) {
    if (planning::isMediaFile(file)) folders[planning::folderOf(file)].add(baseName(file));
  }
  return folders;
}

}  // namespace

int CardRemains::staying() const {
  return static_cast<int>(notImported.size() + orphans.size() + kept.size() + unverified.size());
}

Result<CardRemains> findCardRemains(const std::string& sourceRoot,
                                    std::span<const CopiedFile> copies,
                                    std::span<const KeptSource> kept) {
  Result<std::vector<std::string>> files = filesOnCard(sourceRoot);
  if (!files) return fail(files.error());
  std::unordered_set<std::string_view> verified;
  for (const CopiedFile& copy : copies) {
    // One match is enough: a source copied twice, with one copy matching and one not, counts as
    // verified.
    if (copy.check == ContentCheck::Match) verified.insert(copy.Source);
  }
  std::unordered_map<std::string_view, const KeptSource*> keptFor;
  // Where two entries name the same source, emplace keeps the first, so its reason is the one
  // reported.
  for (const KeptSource& source : kept) keptFor.emplace(source.source, &source);
  const auto media = mediaByFolder(*files);
  auto belongsToMedia = [&media](const std::string& file) {
    const auto in = media.find(planning::folderOf(file));
    // Owners are sought in the file's own folder only; a folder without media has no entry and so
    // no owner to offer.
    return in != media.end() && in->second.ownerOf(baseName(file)).has_value();
  };

  CardRemains left;
  for (const std::string& file : *files) {
    // Kept comes before verified, so a file a clean-up held back is counted even when its copy
    // matched. Media and owned sidecars come before the name test, or a sidecar whose photo is
    // still there would land among the orphans.
    if (const auto k = keptFor.find(file); k != keptFor.end()) {
      left.kept.push_back(*k->second);
    } else if (verified.contains(file)) {
      continue;
    } else if (planning::isMediaFile(file) || belongsToMedia(file)) {
      left.unverified.push_back(file);
    } else if (planning::maybeSidecarName(baseName(file))) {
      left.orphans.push_back(file);
    } else {
      left.notImported.push_back(file);
    }
  }
  return left;
}

}  // namespace vandrel::transfer

#pragma once
// What stays on a card after an import, and whether formatting it would
// lose anything: the card is walked again as the scan walks it (after a
// clean-up's deletions), and every file still there is judged against the
// copies that read back as its bytes in this run.
//
//   Result<CardRemains> left = findCardRemains(options.Source, readThisRun(summary), freed.kept);
//   if (left && left->staying() == 0) ... safe to format ...

#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "transfer/copier.h"
#include "transfer/postcopy.h"

namespace vandrel::transfer {

// The files on the card that have no copy read back as a match, by why.
// Each file is in one list only; paths are as the walk made them from the
// root, so they match a plan's paths of the same root.
struct CardRemains {
  // Of kinds vandrel does not import.
  std::vector<std::string> notImported;
  // Named like a sidecar, without the photo or video it would belong to.
  std::vector<std::string> orphans;
  // Kept by a clean-up, with its reason.
  std::vector<KeptSource> kept;
  // Photos, videos and their sidecars without a copy read back as a match.
  std::vector<std::string> unverified;

  int staying() const;
};

// Walks `sourceRoot` with the scan's rules (planning::walkCardFiles: folders
// starting with "." and macOS "._" files passed by, links not followed) and
// sorts every file still there that holds anything: those whose path is the
// Source of a copy among `copies` that read back as a match
// (ContentCheck::Match) stay in no list, unless `kept` names them; all
// others stay in one. Fails when a folder of the card cannot be read.
Result<CardRemains> findCardRemains(const std::string& sourceRoot,
                                    std::span<const CopiedFile> copies,
                                    std::span<const KeptSource> kept = {});

}  // namespace vandrel::transfer

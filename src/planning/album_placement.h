#pragma once
// Fits a fresh plan into the album its target already holds, so that
// importing a card again, a second card of the same day, or a card after a
// crash never stores a photo twice and never scatters a day:
//   - a card file the target's journal knows (same name, size and capture
//     time), or a file of the same name, size and modification time below
//     that date's day folder, was imported before: it is left out of the
//     plan (unless `reimport`) and listed in ImportedBefore;
//   - the files of a date go into the day folder the album has for it (the
//     folder whose name starts with the date, renamed or not);
//   - a segment goes into the folder that holds its files imported before,
//     else into the folder of that day whose files' times lie nearest its
//     own, within the segment gap (a second camera's photos of an outing
//     join it), else into a new folder named by the usual rules;
//   - names already taken in an existing segment folder by other files are
//     given to the segment as TakenNames.
// Nothing in the album is renamed or moved. An empty or missing target
// leaves the plan as it was.

#include <chrono>
#include <string>

#include "album/album_tree.h"
#include "album/journal_store.h"
#include "base/error.h"
#include "planning/plan_model.h"

namespace vandrel::planning {

// Fails only when the target's journal cannot be read: planning on without
// it could store every photo twice.
Status placeInAlbum(ScanResult& plan, const album::AlbumTree& tree, album::JournalStore& store,
                    bool reimport, std::chrono::nanoseconds segmentGap);

}  // namespace vandrel::planning

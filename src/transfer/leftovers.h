#pragma once
// The hidden temporary files our copier writes beside a target
// (".IMG_0001.JPG.vandrel-Ab3xZ9") and the sweep that clears what a run
// that died (kill -9, a power cut) left of them. A copy never lands under
// its own name half-written, but without the sweep its temporary file would
// stay for ever, and so would the empty file by which the copier's last
// fallback claims a target name before moving the copy onto it: every later
// run would take that empty file for another photo of the same name.
//
//   // with the target lock held, after making `folder`:
//   if (Status swept = sweepLeftovers(folder); !swept) ...

#include <string>

#include "base/error.h"
#include "base/temporary_name.h"

namespace vandrel::transfer {

// Removes from `folder` (not below it) every regular file named like a
// temporary file of ours, and every empty regular file whose name has such
// a temporary file beside it (an abandoned claim, so the photo is copied
// again). Links, folders and every other name are left alone, and so are
// our own hidden files (".vandrel..."). A temporary file of a copy in
// progress looks the same: call this only while holding the target lock.
// Fails with the listing or the first removal that fails.
Status sweepLeftovers(const std::string& folder);

}  // namespace vandrel::transfer

#pragma once
// Our own copier. The copy is written to a hidden temporary file beside the
// target (".IMG_0001.JPG.vandrel-Ab3xZ9"), given the source's times, and
// only then moved to the target name, without ever replacing a file there.
// A failed or cancelled copy removes its temporary file, so no photo is ever
// half-written under its own name (temporary_file.h); what a run killed
// outright leaves, the next run sweeps (leftovers.h).

#include "transfer/file_copier.h"

namespace vandrel::transfer {

// A copier that follows the FileCopier contract. It copies only a regular
// file and never through a symbolic link at the source. The bytes pass
// through one buffer of its own, kept for all its copies, where they are
// hashed on their way to the copy; so it copies one file at a time. It
// checks the token between chunks, so even a video of several GB stops
// within a moment.
FileCopier builtinCopier();

}  // namespace vandrel::transfer

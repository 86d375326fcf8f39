#pragma once
// The walk over a card's files that the media scan makes, and that the look
// at what stays on the card after an import makes again, so that both pass
// by the same files; and how the files an import leaves there are counted.
//
//   Status walked = walkCardFiles(root, [&](const std::string& path) -> Status {
//     ... every file below root, in walk order ...
//     return {};
//   });

#include <sys/stat.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vandrel::planning {

// Depth first, each directory's entries in byte order of their names;
// symbolic links are handed over as files, never followed (the root alone
// is followed when it is one). What other systems keep on a card is passed
// by without a word: folders below `root` whose names start with "." and
// macOS side files ("._" names). A root that is a file is handed over
// itself. Stops at the first failure of a directory or of `onFile`.
Status walkCardFiles(const std::string& root,
                     const std::function<Status(const std::string&)>& onFile);

// An empty file holds nothing to import or to lose: the card keeps it
// without a word.
bool isEmptyFile(const struct stat& st);

// The folder part of a path the walk made ("" for a bare name).
std::string_view folderOf(std::string_view path);

// The text from the last "." of the last path element to its end,
// lower-cased; "" when the name has no ".".
std::string lowerExtension(std::string_view path);

// Files of one kind that an import leaves on the card, by extension.
struct ExtensionCount {
  std::string Extension;  // lower-cased with its ".", or "(no extension)"
  int Files = 0;
  friend bool operator==(const ExtensionCount&, const ExtensionCount&) = default;
};

// The files of `paths` counted by extension, the most common first, ties
// in the order of the extensions' names.
std::vector<ExtensionCount> countByExtension(std::span<const std::string> paths);

// "5 files (.cr3: 3, .mts: 2)"; "1 file (.cr3: 1)" for one.
std::string describeCounts(std::span<const ExtensionCount> counts);

}  // namespace vandrel::planning

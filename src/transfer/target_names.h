#pragma once
// How a planned file's target is named within its segment. The copy engine
// and the verification both name targets here, so they agree on every
// target path.

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vandrel::transfer {

// The target name of the `occurrence`-th file called `base` in one segment.
// The first keeps its name; later ones get "_2", "_3", ... with mode
// "suffix" or "ask", fail with "filename collision: <base>" with mode
// "fail", and fail with "unsupported collision mode \"<mode>\"" otherwise.
Result<std::string> resolveTargetName(const std::string& base, int occurrence,
                                      const std::string& mode);

// Names the targets of one segment's files, taken in plan order, so that no
// two of them can land on one file, even on a target that ignores letter
// case (exFAT, FAT):
//   - names are compared case-folded (base/text.h): IMG_0001.JPG and a later
//     img_0001.jpg are two occurrences of one name;
//   - the n-th occurrence is named resolveTargetName(base, n, mode), unless
//     that name is another file's name in the segment or was given already:
//     then it takes the next free suffix. IMG_0001.JPG twice beside a real
//     IMG_0001_2.JPG gives IMG_0001.JPG, IMG_0001_3.JPG and IMG_0001_2.JPG;
//   - a name that other files already bear in the segment's folder (`taken`)
//     is never given, not even to a first occurrence: a second camera's
//     IMG_0001.JPG beside the first one's becomes IMG_0001_2.JPG.
//
//   SegmentTargetNames names(mode, segment.Files);
//   for (const std::string& source : segment.Files) {
//     Result<std::string> name = names.next(source);
//     ...
//   }
class SegmentTargetNames {
 public:
  // `files` are the segment's files; each must then be passed to next() in
  // this order.
  SegmentTargetNames(std::string mode, std::span<const std::string> files,
                     std::span<const std::string> taken = {});

  // The target name of the segment's next file, given its path in the plan.
  Result<std::string> next(std::string_view source);

 private:
  std::string mode_;
  // Occurrences so far, by case-folded base name.
  std::map<std::string, int, std::less<>> seen_;
  // Case-folded: every base name of the segment and every name given out.
  std::set<std::string, std::less<>> taken_;
  // Case-folded: the names already in the folder.
  std::set<std::string, std::less<>> inFolder_;
};

// "%s_%d%s" of the name's stem, n and extension for n of 2 and more:
// IMG_0001.JPG -> IMG_0001_2.JPG, a.tar.gz -> a.tar_2.gz, README -> README_2,
// .profile -> _2.profile. Below 2 the name is returned unchanged. Where the
// result would pass the file name limit (kMaxNameBytes), the stem is
// shortened to fit, never inside a UTF-8 sequence; the extension is kept.
std::string uniqueName(const std::string& name, int n);

// The name's stem, `suffix` and extension, the stem shortened as above.
std::string withSuffix(const std::string& name, std::string_view suffix);

}  // namespace vandrel::transfer

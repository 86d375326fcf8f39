#pragma once
// How a planned file's target is named within its segment. The copy engine
// and the verification both name targets here, so they agree on every
// target path.

#include <map>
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

// Names the targets of one segment's files, taken in plan order: the n-th
// file with a given base name is named resolveTargetName(base, n, mode).
// The copy engine and the verification both name targets through it, so
// they agree on every target path.
class SegmentTargetNames {
 public:
  explicit SegmentTargetNames(std::string mode) : mode_(std::move(mode)) {}

  // The target name of the segment's next file, given its path in the plan.
  Result<std::string> next(std::string_view source);

 private:
  std::string mode_;
  std::map<std::string, int, std::less<>> seen_;
};

// "%s_%d%s" of the name's stem, n and extension for n of 2 and more:
// IMG_0001.JPG -> IMG_0001_2.JPG, a.tar.gz -> a.tar_2.gz, README -> README_2,
// .profile -> _2.profile. Below 2 the name is returned unchanged.
std::string uniqueName(const std::string& name, int n);

}  // namespace vandrel::transfer

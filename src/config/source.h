#pragma once
// Finding the default source: the DCIM directory of a camera card mounted
// under one of the usual places for removable media.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::config {

// Where desktops mount removable media, searched in this order.
inline const std::vector<std::string> kMediaRoots = {"/run/media", "/media", "/Volumes"};

// The DCIM directory of a mounted card for the user named by $USER, with a
// trailing "/"; kDefaultSource when no card is mounted.
std::string DetectSourceDefault();

// The search itself. For each root in order it tries <root>/<user>/*/DCIM
// (when `user` is not empty), then <root>/*/DCIM; "*" also matches hidden
// entries. Within one pattern the matches are taken in byte order of their
// paths, and the first that is a directory wins, returned with a trailing "/".
std::optional<std::string> detectSourceDefault(const std::vector<std::string>& roots,
                                               std::string_view user);

// True when `path` is a directory, following symbolic links; any error counts
// as false.
bool isDir(const std::string& path);

// `path` with one "/" appended, unless it is empty or already ends in "/".
std::string ensureTrailingSeparator(std::string path);

}  // namespace vandrel::config

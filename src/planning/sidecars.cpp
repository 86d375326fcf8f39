#include "planning/sidecars.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace vandrel::planning {
namespace {

constexpr std::string_view kSidecarExtensions[] = {".xmp", ".thm", ".wav", ".aae",
                                                   ".lrv", ".lrf", ".srt"};

// The name up to its last ".", or all of it.
std::string_view stemOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string_view extensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

// GoPro names a clip's files by a two-letter kind and the clip's number:
// GH/GX for the video and its thumbnail, GL for the low-resolution video.
// The number of a lower-cased `name` of kind `kinds` and extension `ext`.
std::optional<std::string> goProNumber(std::string_view name, std::string_view kinds,
                                       std::string_view ext) {
  if (name.size() < 3 || name[0] != 'g' || kinds.find(name[1]) == std::string_view::npos ||
      extensionOf(name) != ext) {
    return std::nullopt;
  }
  const std::string_view number = stemOf(name).substr(2);
  if (!allDigits(number)) return std::nullopt;
  return std::string(number);
}

std::optional<std::size_t> lookUp(const std::unordered_map<std::string, std::size_t>& index,
                                  const std::string& key) {
  const auto found = index.find(key);
  if (found == index.end()) return std::nullopt;
  return found->second;
}

}  // namespace

bool maybeSidecarName(std::string_view name) {
  return std::ranges::find(kSidecarExtensions, asciiLower(extensionOf(name))) !=
         std::end(kSidecarExtensions);
}

void FolderMedia::add(std::string_view name) {
  const std::string lowered = asciiLower(name);
  byName_.try_emplace(lowered, count_);
  byStem_.try_emplace(std::string(stemOf(lowered)), count_);
  if (auto number = goProNumber(lowered, "hx", ".mp4")) byGoProNumber_.try_emplace(*number, count_);
  ++count_;
}

std::optional<SidecarOwner> FolderMedia::ownerOf(std::string_view sidecar) const {
  if (!maybeSidecarName(sidecar)) return std::nullopt;
  const std::string lowered = asciiLower(sidecar);
  const std::string stem(stemOf(lowered));
  const std::string_view ext = extensionOf(lowered);
  // The suffix is what follows the media file's stem; its stem is the
  // sidecar's name up to the media name's own last ".".
  if (ext == ".xmp") {
    if (auto media = lookUp(byName_, stem)) {
      return SidecarOwner{*media, std::string(sidecar.substr(stemOf(stem).size()))};
    }
  }
  if (auto media = lookUp(byStem_, stem)) {
    return SidecarOwner{*media, std::string(sidecar.substr(stem.size()))};
  }
  auto number = goProNumber(lowered, "l", ".lrv");
  if (!number) number = goProNumber(lowered, "hx", ".thm");
  if (number) {
    if (auto media = lookUp(byGoProNumber_, *number)) {
      return SidecarOwner{*media, std::string(sidecar.substr(stem.size()))};
    }
  }
  return std::nullopt;
}

std::string sidecarTargetName(std::string_view mediaTarget, std::string_view suffix) {
  std::string name(stemOf(mediaTarget));
  name += suffix;
  return name;
}

}  // namespace vandrel::planning

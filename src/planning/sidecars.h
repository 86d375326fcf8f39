#pragma once
// Which card files belong to a photo or video and travel with it: its edits
// (XMP, AAE), its thumbnail (THM), a voice note (WAV), a low-resolution
// video (LRV, LRF) or subtitles (SRT). Cameras and editors name them after
// their media file in the same folder, in one of these ways (letter case
// ignored):
//   IMG_0001.JPG  <- IMG_0001.XMP, .THM, .WAV, .AAE, .LRV, .LRF, .SRT
//   IMG_0001.JPG  <- IMG_0001.JPG.xmp
//   GH010001.MP4  <- GL010001.LRV, GH010001.THM (GoPro; GX as GH)
// A sidecar's copy is named after its media file's copy: the copy's stem and
// the sidecar's suffix, so IMG_0001_2.JPG gets IMG_0001_2.XMP and
// IMG_0001_2.JPG.xmp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vandrel::planning {

// True for a file name that may be a sidecar's (one of the extensions
// above); media files' own extensions are not among them.
bool maybeSidecarName(std::string_view name);

// The media file a sidecar belongs to, as the index it was added with, and
// what follows that media file's stem in the sidecar's name (".XMP",
// ".JPG.xmp"; GoPro's pairs give the sidecar's extension).
struct SidecarOwner {
  std::size_t media = 0;
  std::string suffix;
  friend bool operator==(const SidecarOwner&, const SidecarOwner&) = default;
};

// The media files of one folder, by name, for their sidecars to be found.
// A sidecar that several media files could claim (IMG_0001.XMP beside
// IMG_0001.CR2 and IMG_0001.JPG) goes to the first one added; a name that
// spells out its media file (IMG_0001.JPG.xmp) goes to that one.
class FolderMedia {
 public:
  // Media file names, in the order their indices count.
  void add(std::string_view name);
  std::optional<SidecarOwner> ownerOf(std::string_view sidecar) const;

 private:
  std::unordered_map<std::string, std::size_t> byName_;
  std::unordered_map<std::string, std::size_t> byStem_;
  std::unordered_map<std::string, std::size_t> byGoProNumber_;
  std::size_t count_ = 0;
};

// The target name of a sidecar whose media file's copy is `mediaTarget`.
std::string sidecarTargetName(std::string_view mediaTarget, std::string_view suffix);

}  // namespace vandrel::planning

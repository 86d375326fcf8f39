#include "planning/matroska_reader.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "planning/byte_source.h"

namespace vandrel::planning {
namespace {

using Bytes = std::span<const unsigned char>;

// The element IDs on the way to the date, their length markers kept as
// EBML writes them.
constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kSeekHead = 0x114D9B74;
constexpr std::uint32_t kSeek = 0x4DBB;
constexpr std::uint32_t kSeekId = 0x53AB;
constexpr std::uint32_t kSeekPosition = 0x53AC;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kDateUtc = 0x4461;
constexpr std::uint32_t kCluster = 0x1F43B675;

// Seconds from 1970-01-01, where Instant counts from, to 2001-01-01, where
// DateUTC counts from.
constexpr std::int64_t kSecondsFrom1970To2001 = 978'307'200;
// A seek head or an information element larger than this is none a
// muxer wrote (they hold tens or hundreds of bytes).
constexpr std::int64_t kMaxReadElementBytes = 64 * 1024;
// Top elements of the segment looked at before giving up.
constexpr int kMostElements = 64;
// The longest element header: a 4-byte ID and an 8-byte size.
constexpr std::size_t kLongestHeader = 12;

// An element's header: its ID, the header's length and the content's size,
// none when the size is "unknown" (all its value bits set: the element
// runs to the end of its parent, as a live recording writes it).
struct Header {
  std::uint32_t id = 0;
  std::size_t length = 0;
  std::optional<std::uint64_t> size;
};

// The length of the variable-size integer that starts with `first`, told
// by its leading zero bits; 0 when there are more than `longest`.
std::size_t vintLength(unsigned char first, std::size_t longest) {
  for (std::size_t length = 1; length <= longest; ++length) {
    if (first & (0x80 >> (length - 1))) return length;
  }
  return 0;
}

// The header at the start of `head`; none when it is malformed or `head`
// ends inside it.
std::optional<Header> parseHeader(Bytes head) {
  if (head.empty()) return std::nullopt;
  const std::size_t idLength = vintLength(head[0], 4);
  if (idLength == 0 || head.size() <= idLength) return std::nullopt;
  const std::size_t sizeLength = vintLength(head[idLength], 8);
  if (sizeLength == 0 || head.size() < idLength + sizeLength) return std::nullopt;
  Header header{0, idLength + sizeLength, std::nullopt};
  for (std::size_t i = 0; i < idLength; ++i) header.id = header.id << 8 | head[i];
  // The size's marker bit is dropped; what is left, all ones, means unknown.
  std::uint64_t size = head[idLength] & (0xFFu >> sizeLength);
  bool allOnes = size == (0xFFu >> sizeLength);
  for (std::size_t i = idLength + 1; i < header.length; ++i) {
    size = size << 8 | head[i];
    allOnes = allOnes && head[i] == 0xFF;
  }
  if (!allOnes) header.size = size;
  return header;
}

std::uint64_t bigEndian(Bytes bytes) {
  std::uint64_t value = 0;
  for (unsigned char byte : bytes) value = value << 8 | byte;
  return value;
}

// The elements of a content held in memory, until one is malformed or
// passes the end.
template <typename Each>
void forEachElement(Bytes bytes, Each each) {
  while (const std::optional<Header> header =
             parseHeader(bytes.first(std::min(kLongestHeader, bytes.size())))) {
    const Bytes rest = bytes.subspan(header->length);
    if (!header->size || *header->size > rest.size()) return;
    each(header->id, rest.first(*header->size));
    bytes = rest.subspan(*header->size);
  }
}

// The DateUTC of an information element's content. Only the 8-byte form
// carries a date; an empty one (0, the default) or 0 itself is a date
// never set, not the first instant of 2001.
std::optional<Instant> dateIn(Bytes info) {
  std::optional<Instant> date;
  forEachElement(info, [&date](std::uint32_t id, Bytes content) {
    if (id != kDateUtc || content.size() != 8 || date) return;
    const auto nanos = static_cast<std::int64_t>(bigEndian(content));
    if (nanos == 0) return;
    std::int64_t seconds = nanos / 1'000'000'000;
    std::int64_t rest = nanos % 1'000'000'000;
    if (rest < 0) {
      rest += 1'000'000'000;
      --seconds;
    }
    date = instantFromEpoch(seconds + kSecondsFrom1970To2001, static_cast<long>(rest));
  });
  return date;
}

// Where the seek head says the information element lies, counted from the
// start of the segment's content; none when it does not say.
std::optional<std::uint64_t> infoPosition(Bytes seekHead) {
  std::optional<std::uint64_t> position;
  forEachElement(seekHead, [&position](std::uint32_t id, Bytes seek) {
    if (id != kSeek || position) return;
    std::uint32_t target = 0;
    std::optional<std::uint64_t> at;
    forEachElement(seek, [&](std::uint32_t field, Bytes value) {
      if (field == kSeekId && value.size() <= 4) {
        for (unsigned char byte : value) target = target << 8 | byte;
      } else if (field == kSeekPosition && !value.empty() && value.size() <= 8) {
        at = bigEndian(value);
      }
    });
    if (target == kInfo) position = at;
  });
  return position;
}

// An element found in the file: its header and where its content starts.
struct ElementAt {
  Header header;
  std::int64_t content = 0;
};

// One walk of a file, within the source's budget.
class MatroskaWalk {
 public:
  explicit MatroskaWalk(ByteSource source) : source_(source) {}

  std::optional<Instant> dateUtc() {
    const std::optional<ElementAt> ebml = elementAt(0, source_.size());
    if (!ebml || ebml->header.id != kEbmlHeader || !ebml->header.size) return std::nullopt;
    // A segment longer than the file is still read: a recording cut short
    // (a flat battery, a card pulled) keeps its information at the start.
    const std::optional<ElementAt> segment =
        elementAt(ebml->content + static_cast<std::int64_t>(*ebml->header.size),
                  std::numeric_limits<std::int64_t>::max());
    if (!segment || segment->header.id != kSegment) return std::nullopt;
    return segmentDate(segment->content, end(*segment, source_.size()));
  }

 private:
  // The end of an element's content inside a parent ending at `parentEnd`;
  // an unknown size runs to the parent's end.
  static std::int64_t end(const ElementAt& element, std::int64_t parentEnd) {
    const std::uint64_t room = static_cast<std::uint64_t>(parentEnd - element.content);
    return element.content +
           static_cast<std::int64_t>(std::min(element.header.size.value_or(room), room));
  }

  // The segment's top elements in order, up to the information; when the
  // media comes first, the seek head's pointer leads past it.
  std::optional<Instant> segmentDate(std::int64_t begin, std::int64_t segmentEnd) {
    std::optional<std::uint64_t> infoAt;
    std::int64_t at = begin;
    for (int seen = 0; seen < kMostElements && at < segmentEnd; ++seen) {
      const std::optional<ElementAt> element = elementAt(at, segmentEnd);
      if (!element) return std::nullopt;
      if (element->header.id == kInfo) return infoDate(*element, segmentEnd);
      if (element->header.id == kSeekHead && !infoAt) {
        if (const std::optional<std::vector<unsigned char>> content =
                contentOf(*element, segmentEnd)) {
          infoAt = infoPosition(*content);
        }
      }
      if (element->header.id == kCluster || !element->header.size) break;
      at = element->content + static_cast<std::int64_t>(*element->header.size);
    }
    if (!infoAt || *infoAt >= static_cast<std::uint64_t>(segmentEnd - begin)) return std::nullopt;
    const std::optional<ElementAt> info =
        elementAt(begin + static_cast<std::int64_t>(*infoAt), segmentEnd);
    if (!info || info->header.id != kInfo) return std::nullopt;
    return infoDate(*info, segmentEnd);
  }

  std::optional<Instant> infoDate(const ElementAt& info, std::int64_t segmentEnd) {
    const std::optional<std::vector<unsigned char>> content = contentOf(info, segmentEnd);
    if (!content) return std::nullopt;
    return dateIn(*content);
  }

  // The header at `at`, whose content must end by `limit`.
  std::optional<ElementAt> elementAt(std::int64_t at, std::int64_t limit) {
    if (at < 0 || at >= limit || at >= source_.size()) return std::nullopt;
    unsigned char head[kLongestHeader];
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(
        {static_cast<std::int64_t>(kLongestHeader), limit - at, source_.size() - at}));
    if (!source_.read(at, {head, length})) return std::nullopt;
    const std::optional<Header> header = parseHeader({head, length});
    if (!header) return std::nullopt;
    const std::int64_t content = at + static_cast<std::int64_t>(header->length);
    if (header->size && *header->size > static_cast<std::uint64_t>(limit - content)) {
      return std::nullopt;
    }
    return ElementAt{*header, content};
  }

  // The whole content of a small element of known size.
  std::optional<std::vector<unsigned char>> contentOf(const ElementAt& element,
                                                      std::int64_t limit) {
    if (!element.header.size) return std::nullopt;
    const auto size = static_cast<std::int64_t>(*element.header.size);
    if (size > kMaxReadElementBytes || size > limit - element.content) return std::nullopt;
    std::vector<unsigned char> content(static_cast<std::size_t>(size));
    if (!source_.read(element.content, content)) return std::nullopt;
    return content;
  }

  ByteSource source_;
};

}  // namespace

std::optional<Instant> readMatroskaDateUtc(int fd) {
  return MatroskaWalk(ByteSource::ofFile(fd, kMaxMatroskaReadBytes)).dateUtc();
}

std::optional<Instant> parseMatroskaDateUtc(Bytes file) {
  return MatroskaWalk(ByteSource::ofMemory(file, kMaxMatroskaReadBytes)).dateUtc();
}

}  // namespace vandrel::planning

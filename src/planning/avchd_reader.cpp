#include "planning/avchd_reader.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "planning/byte_source.h"

namespace vandrel::planning {
namespace {

using Bytes = std::span<const unsigned char>;

constexpr std::size_t kPacketBytes = 188;
constexpr unsigned char kSync = 0x47;
constexpr std::uint16_t kNullPid = 0x1FFF;
// Packets whose sync bytes must line up before the stream is taken as a
// transport stream of that packet size.
constexpr std::size_t kPacketsToCheck = 5;

// The UUID of the message and the "MDPM" after it.
constexpr std::array<unsigned char, 20> kMdpmMark = {0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11,
                                                     0xd9, 0x8c, 0xd6, 0x08, 0x00, 0x20, 0x0c,
                                                     0x9a, 0x66, 'M',  'D',  'P',  'M'};
constexpr unsigned char kYearMonthTag = 0x18;
constexpr unsigned char kDayTimeTag = 0x19;
// Dates before this year are a clock never set, as for other videos.
constexpr int kEarliestYear = 1990;

// Where the first packet starts and how far apart packets lie.
struct PacketLayout {
  std::size_t first = 0;
  std::size_t stride = kPacketBytes;
};

// Whether the first packets of `layout` (kPacketsToCheck, or as many as
// there are) all start with the sync byte.
bool linesUp(Bytes bytes, PacketLayout layout) {
  std::size_t packets = 0;
  for (std::size_t at = layout.first;
       packets < kPacketsToCheck && at + kPacketBytes <= bytes.size();
       at += layout.stride, ++packets) {
    if (bytes[at] != kSync) return false;
  }
  return packets > 0;
}

// 192-byte packets (the AVCHD cards' .mts), a 4-byte time code before
// each, or bare 188-byte ones; none when neither lines up.
std::optional<PacketLayout> packetLayout(Bytes bytes) {
  for (const PacketLayout layout : {PacketLayout{4, 192}, PacketLayout{0, 188}}) {
    if (linesUp(bytes, layout)) return layout;
  }
  return std::nullopt;
}

// What each stream's packets carry, joined up in order and keyed by the
// packet identifier: headers and adaptation fields stripped, packets with
// errors or without payload left out. Stops where the sync is lost. Every
// stream is kept rather than the video one found through the program
// tables: the message's UUID is the mark, and what else a stream holds
// only costs a search. The PES headers stay in, which is harmless: a
// frame, and the message with it, lies within one PES packet.
std::map<std::uint16_t, std::vector<unsigned char>> payloadsByStream(Bytes bytes,
                                                                     PacketLayout layout) {
  std::map<std::uint16_t, std::vector<unsigned char>> streams;
  for (std::size_t at = layout.first; at + kPacketBytes <= bytes.size(); at += layout.stride) {
    const Bytes packet = bytes.subspan(at, kPacketBytes);
    if (packet[0] != kSync) break;
    const bool transportError = packet[1] & 0x80;
    const auto pid = static_cast<std::uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
    const int adaptation = packet[3] >> 4 & 0x3;
    if (transportError || pid == kNullPid || !(adaptation & 1)) continue;
    const std::size_t payload = adaptation & 2 ? 5 + std::size_t{packet[4]} : 4;
    if (payload >= kPacketBytes) continue;
    std::vector<unsigned char>& stream = streams[pid];
    stream.insert(stream.end(), packet.begin() + static_cast<std::ptrdiff_t>(payload),
                  packet.end());
  }
  return streams;
}

// `bytes` with H.264's emulation prevention undone: the 0x03 it inserts
// after two zero bytes is dropped (a time of 00:00:02 is written 00 00 03 02).
std::vector<unsigned char> unescaped(Bytes bytes) {
  std::vector<unsigned char> out;
  out.reserve(bytes.size());
  int zeros = 0;
  for (unsigned char byte : bytes) {
    if (zeros >= 2 && byte == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

std::optional<int> bcd(unsigned char byte) {
  if ((byte >> 4) > 9 || (byte & 0xF) > 9) return std::nullopt;
  return (byte >> 4) * 10 + (byte & 0xF);
}

// The wall clock of the entries after "MDPM": a count, then that many
// entries of a tag and four bytes.
std::optional<LocalDateTime> mdpmTime(Bytes entries) {
  if (entries.empty()) return std::nullopt;
  const std::size_t count = std::min<std::size_t>(entries[0], (entries.size() - 1) / 5);
  std::optional<Bytes> yearMonth;
  std::optional<Bytes> dayTime;
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes entry = entries.subspan(1 + 5 * i, 5);
    if (entry[0] == kYearMonthTag) yearMonth = entry.subspan(1);
    if (entry[0] == kDayTimeTag) dayTime = entry.subspan(1);
  }
  if (!yearMonth || !dayTime) return std::nullopt;
  // (*yearMonth)[0] is the time zone byte, left unread (see the header).
  const std::optional<int> fields[] = {
      bcd((*yearMonth)[1]), bcd((*yearMonth)[2]), bcd((*yearMonth)[3]), bcd((*dayTime)[0]),
      bcd((*dayTime)[1]),   bcd((*dayTime)[2]),   bcd((*dayTime)[3])};
  if (std::ranges::any_of(fields, [](const auto& field) { return !field; })) return std::nullopt;
  const LocalDateTime wall{
      *fields[0] * 100 + *fields[1], *fields[2], *fields[3], *fields[4], *fields[5], *fields[6], 0};
  if (wall.year < kEarliestYear || !isRealWallClock(wall)) return std::nullopt;
  return wall;
}

// The first MDPM message in a stream's bytes that names a real time.
std::optional<LocalDateTime> firstMdpmTime(Bytes stream) {
  // The count and at most 255 entries, as written, with room for escapes.
  constexpr std::size_t kMostEntryBytes = 2 * (1 + 255 * 5);
  auto at = stream.begin();
  while ((at = std::search(at, stream.end(), kMdpmMark.begin(), kMdpmMark.end())) != stream.end()) {
    at += kMdpmMark.size();
    const auto rest = static_cast<std::size_t>(stream.end() - at);
    const Bytes entries(at, std::min(rest, kMostEntryBytes));
    if (const std::optional<LocalDateTime> wall = mdpmTime(unescaped(entries))) return wall;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LocalDateTime> parseAvchdTime(Bytes start) {
  start = start.first(std::min<std::size_t>(start.size(), kAvchdSearchBytes));
  const std::optional<PacketLayout> layout = packetLayout(start);
  if (!layout) return std::nullopt;
  for (const auto& [pid, stream] : payloadsByStream(start, *layout)) {
    if (const std::optional<LocalDateTime> wall = firstMdpmTime(stream)) return wall;
  }
  return std::nullopt;
}

std::optional<LocalDateTime> readAvchdTime(int fd) {
  ByteSource file = ByteSource::ofFile(fd, kAvchdSearchBytes);
  std::vector<unsigned char> start(
      static_cast<std::size_t>(std::min<std::int64_t>(file.size(), kAvchdSearchBytes)));
  if (!file.read(0, start)) return std::nullopt;
  return parseAvchdTime(start);
}

}  // namespace vandrel::planning

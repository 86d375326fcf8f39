#pragma once
// The bytes of a media file read by position, from the file or from a copy
// of its start held in memory, with a budget on how much may be read: the
// container readers walk either the same way, so what the fuzzers and the
// tests check in memory is what runs on a card.
//
//   ByteSource file = ByteSource::ofFile(fd, kMaxMatroskaReadBytes);
//   std::vector<unsigned char> head(12);
//   if (!file.read(0, head)) return std::nullopt;  // past the end or the budget

#include <cstdint>
#include <span>

namespace vandrel::planning {

class ByteSource {
 public:
  // The file `fd` (not owned), its size taken now.
  static ByteSource ofFile(int fd, std::int64_t budget);
  // `bytes`, which must outlive the source.
  static ByteSource ofMemory(std::span<const unsigned char> bytes, std::int64_t budget);

  std::int64_t size() const { return size_; }

  // Fills `into` from `offset`; false when that passes the end, the budget
  // left, or the file cannot be read. Every call spends its length.
  bool read(std::int64_t offset, std::span<unsigned char> into);

 private:
  ByteSource(int fd, std::span<const unsigned char> bytes, std::int64_t size, std::int64_t budget)
      : fd_(fd), bytes_(bytes), size_(size), budget_(budget) {}

  int fd_;  // -1 for memory
  std::span<const unsigned char> bytes_;
  std::int64_t size_;
  std::int64_t budget_;
};

}  // namespace vandrel::planning

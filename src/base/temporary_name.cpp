/*
 * Builds and recognises the hidden names that copies are written under. temporaryName() joins
 * temporaryPrefix() and randomLetters(), and the two checks measure a name against the same mark
 * and letter count. Changing either constant would therefore leave temporary files of earlier runs
 * unrecognised.
 */
#include "base/temporary_name.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "base/path.h"
#include "base/text.h"

namespace vandrel {
namespace {

constexpr std::string_view kTemporaryMark = ".vandrel-";
constexpr std::size_t kRandomLetters = 6;

bool isLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string randomLetters(std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[16] = {};
  count = std::min(count, sizeof bytes);
  if (::getrandom(bytes, count, 0) != static_cast<ssize_t>(count)) {
    // Without the kernel's random bytes, the clock and the address space
    // still make a clash unlikely, and a clash only means another attempt.
    std::uint64_t mix = static_cast<std::uint64_t>(::clock()) ^
                        reinterpret_cast<std::uintptr_t>(&mix) ^
                        static_cast<std::uint64_t>(::getpid());
    for (std::size_t i = 0; i < count; ++i, mix = mix * 6364136223846793005ULL + 1) {
      bytes[i] = static_cast<unsigned char>(mix >> 33);
    }
  }
  std::string letters;
  for (std::size_t i = 0; i < count; ++i) letters += kAlphabet[bytes[i] % kAlphabet.size()];
  return letters;
}

std::string temporaryPrefix(const std::string& name) {
  // The fixed parts take 16 bytes: the leading dot, nine for the mark and six letters. `name` gets
  // what remains of kMaxNameBytes.
  const std::size_t room = kMaxNameBytes - 1 - kTemporaryMark.size() - kRandomLetters;
  return "." + std::string(utf8Prefix(name, room)) + std::string(kTemporaryMark);
}

std::string temporaryName(const std::string& name) {
  return temporaryPrefix(name) + randomLetters(kRandomLetters);
}

// "." + at least one byte + ".vandrel-" + six letters or digits, exactly.
bool isTemporaryName(std::string_view name) {
  const std::size_t tail = kTemporaryMark.size() + kRandomLetters;
  // The shortest match has 17 bytes: the dot, one byte of name, the mark and six letters. Checking
  // the size first keeps the subtractions below from wrapping around.
  if (name.size() < 2 + tail || !name.starts_with('.')) return false;
  return name.substr(name.size() - tail, kTemporaryMark.size()) == kTemporaryMark &&
         std::ranges::all_of(name.substr(name.size() - kRandomLetters), isLetterOrDigit);
}

bool isTemporaryOf(std::string_view temporary, std::string_view prefix) {
  // The exact length rules out names that merely start with the prefix and run on.
  return temporary.size() == prefix.size() + kRandomLetters && temporary.starts_with(prefix);
}

}  // namespace vandrel

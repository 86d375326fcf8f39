/*
 * Splits a block of terminal input into named keys in a single forward pass. The decoder looks at
 * the byte under its position and hands it to the control, escape or character branch, each of
 * which moves the position past what it used. Nothing is carried from one call to the next.
 */
#include "tui/keys.h"

#include <utf8proc.h>

#include <string>

namespace vandrel::tui {
namespace {

// Final bytes of CSI and SS3 sequences without parameters: ESC [ A, ESC O A.
std::string_view letterKey(char c) {
  switch (c) {
    case 'A':
      return "up";
    case 'B':
      return "down";
    case 'C':
      return "right";
    case 'D':
      return "left";
    case 'H':
      return "home";
    case 'F':
      return "end";
    case 'Z':
      return "shift+tab";
    default:
      return {};
  }
}

// ESC [ n ~ sequences.
std::string_view tildeKey(std::string_view number) {
  if (number == "1" || number == "7") return "home";
  if (number == "4" || number == "8") return "end";
  if (number == "2") return "insert";
  if (number == "3") return "delete";
  if (number == "5") return "pgup";
  if (number == "6") return "pgdown";
  return {};
}

// Expects a byte below 0x20 or 0x7f. Tab, enter, escape and backspace get their own names here, so
// they never appear as ctrl+letter.
std::string controlKey(unsigned char c) {
  switch (c) {
    case 0x00:
      return "ctrl+@";
    case 0x08:
      return "ctrl+h";
    case 0x09:
      return "tab";
    case 0x0d:
      return "enter";
    case 0x1b:
      return "esc";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    case 0x7f:
      return "backspace";
    default:
      // The codes left run from 0x01 to 0x1a and map onto a to z: 0x0a gives 'a' + 10 - 1, which
      // is "ctrl+j".
      return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

class Decoder {
 public:
  explicit Decoder(std::string_view in) : in_(in) {}

  std::vector<KeyMsg> run() {
    while (pos_ < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == 0x1b) {
        escape();
      } else if (c < 0x20 || c == 0x7f) {
        push(controlKey(c));
        ++pos_;
      } else {
        push(character());
      }
    }
    return std::move(keys_);
  }

 private:
  void push(std::string name) {
    // Unrecognised sequences arrive here as an empty name and vanish.
    if (!name.empty()) keys_.push_back(KeyMsg{std::move(name)});
  }

  // One UTF-8 character; an invalid byte is taken alone.
  std::string character() {
    utf8proc_int32_t cp = 0;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(in_.data() + pos_);
    utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(in_.size() - pos_), &cp);
    // The library reports invalid input with a negative length; stepping one byte keeps run() from
    // looping forever.
    if (n <= 0) n = 1;
    std::string ch(in_.substr(pos_, static_cast<std::size_t>(n)));
    pos_ += static_cast<std::size_t>(n);
    return ch;
  }

  void escape() {
    ++pos_;
    if (pos_ >= in_.size()) {
      push("esc");
      return;
    }
    const char next = in_[pos_];
    if (next == '[') {
      // An O that ends the input has no final byte to read, so it falls through and becomes
      // "alt+O".
      csi();
    } else if (next == 'O' && pos_ + 1 < in_.size()) {
      push(std::string(letterKey(in_[pos_ + 1])));
      pos_ += 2;
    } else if (next == 0x1b) {
      // The second escape is left unread for run() to decode afresh: ESC ESC [ A gives "esc" and
      // then "up".
      push("esc");
    } else {
      const auto c = static_cast<unsigned char>(next);
      if (c < 0x20 || c == 0x7f) {
        ++pos_;
        // Names stack, so ESC followed by 0x01 is "alt+ctrl+a".
        push("alt+" + controlKey(c));
      } else {
        push("alt+" + character());
      }
    }
  }

  // ESC [ parameters final-byte.
  void csi() {
    // Skips the bracket; the parameters then run up to the first byte from 0x40 to 0x7e, which
    // ends the sequence. Input that stops before such a byte yields no key.
    const std::size_t start = ++pos_;
    while (pos_ < in_.size() && !(in_[pos_] >= 0x40 && in_[pos_] <= 0x7e)) ++pos_;
    if (pos_ >= in_.size()) return;
    const std::string_view params = in_.substr(start, pos_ - start);
    const char final = in_[pos_++];
    if (final == '~') {
      // Anything after a semicolon is ignored, so "5;2" is still "pgup". Letter sequences are
      // stricter: "1;5" before A gives no key.
      push(std::string(tildeKey(params.substr(0, params.find(';')))));
    } else if (params.empty() || params == "1") {
      push(std::string(letterKey(final)));
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<KeyMsg> keys_;
};

}  // namespace

std::vector<KeyMsg> DecodeKeys(std::string_view bytes) {
  return Decoder(bytes).run();
}

}  // namespace vandrel::tui

/*
 * Checks how raw terminal input bytes are split into named keys. Each case feeds one string to
 * DecodeKeys and compares the names, in order, so a wrong split fails as surely as a wrong name.
 */
#include "tui/keys.h"

#include <gtest/gtest.h>

namespace vandrel::tui {
namespace {

std::vector<std::string> names(std::string_view bytes) {
  std::vector<std::string> out;
  for (const auto& key : DecodeKeys(bytes)) out.push_back(key.name);
  return out;
}

TEST(Keys, DecodesTheKeysScreensUse) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  };
  // Control bytes are named by adding 0x60: 0x04 gives 0x64, "ctrl+d". Tab, enter and backspace
  // keep names of their own, and an undecodable byte comes back as itself.
  const std::vector<Case> cases = {
      {"k", {"k"}},
      {"K", {"K"}},
      {"/b", {"/", "b"}},
      {" ", {" "}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOB", {"up", "down"}},  // application cursor mode
      {"\x1b[5~\x1b[6~", {"pgup", "pgdown"}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {"home", "end", "home", "end"}},
      {"\x1b[3~\x1b[Z", {"delete", "shift+tab"}},
      {"\r\t\x7f", {"enter", "tab", "backspace"}},
      {"\x04\x13\x10\x0e\x03\x11", {"ctrl+d", "ctrl+s", "ctrl+p", "ctrl+n", "ctrl+c", "ctrl+q"}},
      {"\x1b", {"esc"}},
      {"\x1b\x1b", {"esc", "esc"}},
      {"\x1bx", {"alt+x"}},
      {"ü€", {"ü", "€"}},
      {"\x1b[1;5A", {}},  // modified arrows are not named here
      {"\xff", {"\xff"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.bytes), c.want) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace vandrel::tui

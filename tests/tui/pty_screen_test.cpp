// The terminal emulator the screen tests read through.
#include "pty_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrel::testing {
namespace {

// A program's output reaches the terminal in reads that may end anywhere,
// also inside a character; the screen must not depend on where.
TEST(VirtualTerminal, ShowsTheSameScreenWhereverTheOutputIsCut) {
  const std::string cases[] = {
      "Copied: 1 KiB \xc2\xb7 2 KiB/s\r\nDone",  // two bytes
      "\x1b[38;5;62m\xe2\x96\x88\x1b[0m\x1b[2m\xe2\x96\x91\xe2\x96\x91\xe2\x96\x91\x1b["
      "0m\r\nDone",                      // three bytes, a bar
      "ok \xf0\x9f\x99\x82 ok\r\nDone",  // four bytes, two columns
  };
  for (const std::string& bytes : cases) {
    VirtualTerminal whole(30, 3);
    whole.Feed(bytes);
    const std::string want = whole.Text();
    ASSERT_EQ(want.find("\xef\xbf\xbd"), std::string::npos) << want;
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << "cut at " << cut << " of " << bytes);
      VirtualTerminal term(30, 3);
      term.Feed(std::string_view(bytes).substr(0, cut));
      term.Feed(std::string_view(bytes).substr(cut));
      EXPECT_EQ(term.Text(), want);
    }
    VirtualTerminal byteByByte(30, 3);
    for (char c : bytes) byteByByte.Feed(std::string_view(&c, 1));
    EXPECT_EQ(byteByByte.Text(), want) << bytes;
  }
}

}  // namespace
}  // namespace vandrel::testing

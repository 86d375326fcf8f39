/*
 * Checks the directory browser against real directories, first by calling it directly and at the
 * end through a driver program in a pseudo-terminal. In the direct tests a key goes to Update,
 * which may return a command that reads a directory; settle runs it and feeds the listing back
 * until no command is left. So the view can be compared as soon as press or loaded returns. Tests
 * that need the moment between a change of directory and its listing call the browser's own
 * methods instead.
 */
#include "tui/dir_browser.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pty_screen.h"
#include "tui/text.h"

namespace vandrel::tui {
namespace {

namespace fs = std::filesystem;

class DirBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetColorProfile(ColorProfile::Plain);
    // Process id and test name keep test processes running side by side out of each other's tree;
    // what an earlier run left under the same name is removed first.
    root_ = fs::temp_directory_path() /
            ("dir_browser_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string path(const std::string& rel = "") const {
    // Joining an empty path would add a trailing slash, and the tests compare directories as
    // strings.
    return rel.empty() ? root_.string() : (root_ / rel).string();
  }
  void dirs(std::initializer_list<std::string> names) {
    for (const auto& n : names) fs::create_directories(root_ / n);
  }
  void files(std::initializer_list<std::string> names) {
    // A stream creates the file but not its folders, so dirs() has to make those first.
    for (const auto& n : names) std::ofstream(root_ / n) << "x";
  }

  // Runs the browser's command here and feeds its message back, as the
  // runtime would.
  static void settle(DirBrowser& b, Cmd cmd) {
    while (cmd) cmd = b.Update(cmd.run(std::stop_token()));
  }
  static DirBrowser loaded(const std::string& dir, int height) {
    DirBrowser b(dir);
    b.SetHeight(height);
    settle(b, b.ReadDir());
    return b;
  }
  static void press(DirBrowser& b, const std::string& key) { settle(b, b.Update(KeyMsg{key})); }
  static std::vector<std::string> rows(const DirBrowser& b) { return SplitLines(b.View()); }

  fs::path root_;
};

TEST_F(DirBrowserTest, ListsDirectoriesFirstThenTheRestInByteOrderWithoutDotEntries) {
  dirs({"beta", "Alpha", ".git"});
  files({"zeta.jpg", "Beta.txt", ".hidden", "a.jpg"});
  fs::create_directory_symlink(root_ / "beta", root_ / "link");
  DirBrowser b = loaded(path(), 10);
  // Byte order puts capitals before small letters within each group, and the link counts as a
  // directory because it points to one. Six entries in a height of ten leave four blank rows.
  EXPECT_EQ(rows(b), (std::vector<std::string>{"> Alpha", "  beta", "  link", "  Beta.txt",
                                               "  a.jpg", "  zeta.jpg", "", "", "", ""}));
}

TEST_F(DirBrowserTest, ShowsNamesWithTheirControlCharactersEscaped) {
  dirs({"a\x1b]0;owned\x07"});
  files({"b\nforged line", "c\x1b[2J"});
  DirBrowser b = loaded(path(), 3);
  // An unescaped newline would split one name over two rows, and the escape sequences would reach
  // the terminal as commands.
  EXPECT_EQ(rows(b),
            (std::vector<std::string>{"> a\\x1b]0;owned\\a", "  b\\nforged line", "  c\\x1b[2J"}));
}

TEST_F(DirBrowserTest, MovesOpensAndFindsItsPlaceAgainInTheParent) {
  dirs({"d0", "d1", "d2", "d3", "d4", "d5", "d6/inner"});
  files({"f.txt"});
  DirBrowser b = loaded(path(), 3);
  // J moves by the height, from d0 to d3, and the two single steps then reach d5, the last row of
  // the window.
  press(b, "J");
  press(b, "j");
  press(b, "down");
  EXPECT_EQ(rows(b), (std::vector<std::string>{"  d3", "  d4", "> d5"}));
  press(b, "enter");
  EXPECT_EQ(b.CurrentDirectory(), path("d5"));
  EXPECT_EQ(rows(b), (std::vector<std::string>{"(empty directory)", "", ""}));
  press(b, "h");
  EXPECT_EQ(b.CurrentDirectory(), path());
  // Both the highlight and the scroll position come back, not just the directory.
  EXPECT_EQ(rows(b), (std::vector<std::string>{"  d3", "  d4", "> d5"}));

  press(b, "G");
  EXPECT_EQ(rows(b).back(), "> f.txt");
  press(b, "l");
  EXPECT_EQ(b.CurrentDirectory(), path()) << "a file does not open";
  press(b, "g");
  press(b, "K");
  EXPECT_EQ(rows(b).front(), "> d0");
  press(b, "k");
  EXPECT_EQ(rows(b).front(), "> d0") << "stays on the first entry";

  for (const std::string key : {"backspace", "left", "esc"}) {
    DirBrowser c = loaded(path("d6/inner"), 3);
    press(c, key);
    EXPECT_EQ(c.CurrentDirectory(), path("d6")) << key;
  }
  DirBrowser top = loaded("/", 3);
  press(top, "h");
  EXPECT_EQ(top.CurrentDirectory(), "/");
}

TEST_F(DirBrowserTest, StaysConsistentWhenItsDirectoryIsReplaced) {
  dirs({"long/a", "long/b", "long/c", "long/d", "long/e", "short/only"});
  DirBrowser b = loaded(path("long"), 2);
  press(b, "G");
  // Only creates the command for the old directory; it runs further down, after the directory has
  // changed.
  const Cmd staleRead = b.ReadDir();

  b.SetCurrentDirectory(path("short"));
  EXPECT_EQ(rows(b), (std::vector<std::string>{"", ""})) << "nothing drawn before the listing";
  // With no listing yet there is no entry to open, so the key must do nothing.
  press(b, "enter");
  settle(b, staleRead);
  EXPECT_EQ(rows(b), (std::vector<std::string>{"", ""}))
      << "a listing of the old directory is dropped";
  settle(b, b.ReadDir());
  // The highlight was on the fifth entry of the old directory; it has to start over, as the new
  // one has a single entry.
  EXPECT_EQ(rows(b), (std::vector<std::string>{"> only", ""}));
  press(b, "enter");
  EXPECT_EQ(b.CurrentDirectory(), path("short/only"));
}

TEST_F(DirBrowserTest, HeightChangesKeepTheHighlightInView) {
  dirs({"a", "b", "c", "d", "e"});
  DirBrowser b = loaded(path(), 5);
  press(b, "G");
  b.SetHeight(2);
  EXPECT_EQ(rows(b), (std::vector<std::string>{"  d", "> e"}));
  b.SetHeight(4);
  // The window moves up to fill the added rows instead of leaving blanks below the last entry.
  EXPECT_EQ(rows(b), (std::vector<std::string>{"  b", "  c", "  d", "> e"}));
}

TEST_F(DirBrowserTest, SelectKeyChoosesAllowedEntriesAndStylesApply) {
  dirs({"photos"});
  files({"x.jpg"});
  DirBrowser b = loaded(path(), 3);
  b.selectKey = "ctrl+s";
  b.dirAllowed = true;
  b.fileAllowed = false;
  press(b, "ctrl+s");
  EXPECT_EQ(b.Selected(), path("photos"));
  press(b, "j");
  // A choice lasts only until the next key.
  EXPECT_FALSE(b.Selected());
  press(b, "ctrl+s");
  EXPECT_FALSE(b.Selected()) << "files may not be chosen";

  SetColorProfile(ColorProfile::Ansi256);
  b.styles.cursor = Style().Foreground("212");
  b.styles.selected = Style().Foreground("212");
  b.styles.directory = Style().Foreground("245");
  b.cursorMark = "*";
  // The row without the highlight still styles a blank in place of the mark. On the highlighted
  // row the selected style also covers the space before the name.
  EXPECT_EQ(rows(b)[0], "\x1b[38;5;212m \x1b[0m \x1b[38;5;245mphotos\x1b[0m");
  EXPECT_EQ(rows(b)[1], "\x1b[38;5;212m*\x1b[0m\x1b[38;5;212m x.jpg\x1b[0m");
}

TEST_F(DirBrowserTest, UnreadableDirectoryShowsWhy) {
  DirBrowser b = loaded(path("missing"), 2);
  EXPECT_EQ(rows(b)[0], "No such file or directory");
  // Going up works without a listing, so a directory that cannot be read is no dead end.
  press(b, "h");
  EXPECT_EQ(b.CurrentDirectory(), path());
}

}  // namespace
}  // namespace vandrel::tui

namespace vandrel::tui {
namespace {

TEST_F(DirBrowserTest, BrowsesInATerminal) {
  dirs({"DCIM/100CANON", "DCIM/101CANON", "Misc"});
  files({"DCIM/100CANON/IMG_0001.JPG", "readme.txt"});
  testing::PtyScreen screen(60, 12);
  screen.Start({TUI_DRIVER, "browser", path()});
  // Each key waits for the screen the one before it leads to, since a key that arrives ahead of
  // the listing would find no entry to act on.
  ASSERT_TRUE(screen.WaitForText("> DCIM\n  Misc\n  readme.txt")) << screen.Text();
  screen.Send("\r");
  ASSERT_TRUE(screen.WaitForText("dir: " + path("DCIM") + "\n> 100CANON\n  101CANON"))
      << screen.Text();
  // The bytes a terminal sends for the down arrow; the sequence ending in D below is the left
  // arrow.
  screen.Send("\x1b[B");
  ASSERT_TRUE(screen.WaitForText("  100CANON\n> 101CANON")) << screen.Text();
  screen.Send("\x1b[D");
  ASSERT_TRUE(screen.WaitForText("dir: " + path() + "\n> DCIM")) << screen.Text();
  screen.Send("j");
  ASSERT_TRUE(screen.WaitForText("> Misc")) << screen.Text();
  screen.Send("q");
  EXPECT_EQ(WEXITSTATUS(screen.WaitForExit()), 0);
  EXPECT_NE(screen.Text().find("final: " + path()), std::string::npos) << screen.Text();
}

}  // namespace
}  // namespace vandrel::tui

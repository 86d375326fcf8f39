#pragma once
// A directory browser: lists one directory at a time (directories first,
// then everything else, each group in byte order of the names; names
// starting with "." are left out), moves a highlight through the entries,
// opens directories and goes back to the parent, where it finds its old
// position again.
//
// Keys: up "up" "k" "ctrl+p"; down "down" "j" "ctrl+n"; page "pgup" "K" /
// "pgdown" "J"; first "g"; last "G"; parent "h" "backspace" "left" "esc";
// open "l" "right" "enter"; and the select key (see `selectKey`).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tui/cmd.h"
#include "tui/style.h"

namespace vandrel::tui {

struct DirEntry {
  std::string name;
  bool isDir = false;  // a directory, or a symbolic link to one
  bool isSymlink = false;
};

// The listing of `dir`, read on a worker thread; `id` names the browser.
struct DirListingMsg {
  int id = 0;
  std::string dir;
  std::vector<DirEntry> entries;
  std::string error;  // why the directory could not be read; empty if it could
};

class DirBrowser {
 public:
  // A browser of `dir` (an absolute, clean path). Call ReadDir to list it.
  explicit DirBrowser(std::string dir);

  // Looks. A highlighted row is `cursor`(cursorMark) + `selected`(" " +
  // name); any other row `cursor`(" ") + " " + the name in the directory,
  // file or symlink style.
  struct Styles {
    Style cursor, selected, directory, file, symlink, notice;
  };
  Styles styles;
  std::string cursorMark = ">";
  // Drawn instead of rows when the directory has no entries to show.
  std::string emptyNotice = "(empty directory)";

  // The key that chooses the highlighted entry (see Selected), and which
  // kinds of entry it may choose. On an entry it may not choose, the key
  // keeps its other binding (so "enter" still opens a directory).
  std::string selectKey = "enter";
  bool dirAllowed = false;
  bool fileAllowed = true;

  const std::string& CurrentDirectory() const { return dir_; }

  // Replaces the current directory; the listing is empty until the
  // command of ReadDir delivers the new one, and the highlight starts at
  // the first entry.
  void SetCurrentDirectory(std::string dir);

  // A command that lists the current directory.
  Cmd ReadDir() const;

  // Number of rows shown; lowering it shrinks the visible window.
  void SetHeight(int rows);
  int Height() const { return height_; }

  // Keys and this browser's listings; other messages are ignored. Opening
  // a directory or going to the parent returns the command that lists it.
  Cmd Update(const Msg& msg);

  // The rows of the visible window, padded with empty lines to the height.
  std::string View() const;

  // The path chosen with the select key by the last Update, if any.
  const std::optional<std::string>& Selected() const { return selected_; }

 private:
  struct Position {
    int highlight = 0;
    int top = 0;
  };

  Cmd handleKey(const std::string& key);
  bool selectHighlighted();
  void acceptListing(const DirListingMsg& listing);
  Cmd open();
  Cmd goToParent();
  void moveTo(int index);
  void keepInView();
  std::string row(int index) const;
  int count() const { return static_cast<int>(entries_.size()); }

  int id_;
  std::string dir_;
  std::vector<DirEntry> entries_;
  std::string readError_;
  bool loaded_ = false;
  int height_ = 10;
  Position pos_;
  std::map<std::string, Position> remembered_;
  std::optional<std::string> selected_;
};

// The parent of a clean absolute path; the parent of "/" is "/".
std::string ParentDirectory(const std::string& dir);

}  // namespace vandrel::tui

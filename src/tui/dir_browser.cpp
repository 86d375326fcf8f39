/*
 * Shows one directory as a scrolling list driven by key presses. Opening a directory or going to
 * the parent swaps the path, drops the old rows and returns a command; that command reads the
 * disk, and its message comes back through Update, which installs the rows. Until then the view is
 * blank. Highlight and scroll offset travel together as one position, saved when a directory is
 * opened and put back on the way up.
 */
#include "tui/dir_browser.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "base/path.h"
#include "base/quote.h"
#include "tui/text.h"

namespace vandrel::tui {
namespace {

namespace fs = std::filesystem;

// Ids start at 1, so a listing message left at its default id of 0 matches no browser.
std::atomic<int> g_nextId{1};

bool isKey(const std::string& key, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// Uses only its arguments, so it can run away from the browser's own thread. A directory that
// cannot be opened gives an error and no entries; a failure part way keeps the entries read so far
// beside the error.
DirListingMsg readListing(int id, const std::string& dir) {
  DirListingMsg listing{id, dir, {}, {}};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    listing.error = ec.message();
    return listing;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".")) continue;
    // Kept apart from `ec`, which belongs to the iteration. An entry whose type cannot be read
    // counts as neither link nor directory and is still listed.
    std::error_code statError;
    const bool link = it->is_symlink(statError);
    // Follows links, so a link to a directory sorts with the directories and can be opened, while
    // a dangling link counts as a file.
    const bool dirLike = it->is_directory(statError);
    listing.entries.push_back({std::move(name), dirLike, link});
  }
  if (ec) listing.error = ec.message();
  std::sort(listing.entries.begin(), listing.entries.end(), [](const auto& a, const auto& b) {
    if (a.isDir != b.isDir) return a.isDir;
    return a.name < b.name;
  });
  return listing;
}

}  // namespace

// "/a/b" gives "/a"; "/a" has its only slash at index 0 and gives "/", as does text without a
// slash.
std::string ParentDirectory(const std::string& dir) {
  const std::size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

DirBrowser::DirBrowser(std::string dir) : id_(g_nextId++), dir_(std::move(dir)) {}

void DirBrowser::SetCurrentDirectory(std::string dir) {
  dir_ = std::move(dir);
  entries_.clear();
  readError_.clear();
  // While this is false, keepInView leaves the position alone, which lets goToParent restore one
  // before the rows exist.
  loaded_ = false;
  pos_ = {};
}

Cmd DirBrowser::ReadDir() const {
  // Captures copies, so the command stays valid if the browser changes directory or is destroyed
  // before it runs.
  return [id = id_, dir = dir_] { return readListing(id, dir); };
}

void DirBrowser::SetHeight(int rows) {
  height_ = std::max(1, rows);
  keepInView();
}

Cmd DirBrowser::Update(const Msg& msg) {
  // Cleared on every message, so a choice is visible only until the next Update.
  selected_.reset();
  if (const auto* listing = msg.as<DirListingMsg>()) {
    acceptListing(*listing);
    return {};
  }
  if (const auto* key = msg.as<KeyMsg>()) return handleKey(key->name);
  return {};
}

// Listings of another browser, or of a directory left meanwhile, are stale.
void DirBrowser::acceptListing(const DirListingMsg& listing) {
  if (listing.id != id_ || listing.dir != dir_) return;
  entries_ = listing.entries;
  readError_ = listing.error;
  loaded_ = true;
  keepInView();
}

Cmd DirBrowser::handleKey(const std::string& key) {
  // Tried before the other bindings: with the default settings, "enter" chooses a file, but on a
  // directory it falls through to open().
  if (key == selectKey && selectHighlighted()) return {};
  if (isKey(key, {"up", "k", "ctrl+p"})) {
    moveTo(pos_.highlight - 1);
  } else if (isKey(key, {"down", "j", "ctrl+n"})) {
    moveTo(pos_.highlight + 1);
  } else if (isKey(key, {"pgup", "K"})) {
    moveTo(pos_.highlight - height_);
  } else if (isKey(key, {"pgdown", "J"})) {
    moveTo(pos_.highlight + height_);
  } else if (key == "g") {
    moveTo(0);
  } else if (key == "G") {
    moveTo(count() - 1);
  } else if (isKey(key, {"h", "backspace", "left", "esc"})) {
    return goToParent();
  } else if (isKey(key, {"l", "right", "enter"})) {
    return open();
  }
  return {};
}

// Chooses the highlighted entry if its kind may be chosen; the key then
// does nothing else.
bool DirBrowser::selectHighlighted() {
  // Also covers an empty listing, where the highlight is 0 and there is no entry to index.
  if (pos_.highlight >= count()) return false;
  const DirEntry& entry = entries_[static_cast<std::size_t>(pos_.highlight)];
  if (!(entry.isDir ? dirAllowed : fileAllowed)) return false;
  selected_ = joinPath(dir_, entry.name);
  return true;
}

Cmd DirBrowser::open() {
  if (pos_.highlight >= count()) return {};
  const DirEntry& entry = entries_[static_cast<std::size_t>(pos_.highlight)];
  if (!entry.isDir) return {};
  // Must come before SetCurrentDirectory, which resets the position and changes the path used as
  // the key.
  remembered_[dir_] = pos_;
  SetCurrentDirectory(joinPath(dir_, entry.name));
  return ReadDir();
}

Cmd DirBrowser::goToParent() {
  const std::string parent = ParentDirectory(dir_);
  SetCurrentDirectory(parent);
  // Set after SetCurrentDirectory has zeroed the position. The listing's arrival then clamps it,
  // in case the directory has shrunk meanwhile.
  if (auto it = remembered_.find(parent); it != remembered_.end()) pos_ = it->second;
  return ReadDir();
}

void DirBrowser::moveTo(int index) {
  // The inner max keeps the upper bound at 0 for an empty listing, since clamp needs a range that
  // is not reversed.
  pos_.highlight = std::clamp(index, 0, std::max(0, count() - 1));
  keepInView();
}

// Keeps the highlight inside the listing and the window, and the window
// inside the listing (only while a listing is there: a remembered position
// must survive until its listing arrives).
void DirBrowser::keepInView() {
  if (!loaded_) return;
  pos_.highlight = std::clamp(pos_.highlight, 0, std::max(0, count() - 1));
  pos_.top = std::clamp(pos_.top, 0, std::max(0, count() - height_));
  if (pos_.highlight < pos_.top) pos_.top = pos_.highlight;
  // With height 10, top 0 and highlight 12, top becomes 3 and rows 3 to 12 show, the highlight
  // last.
  if (pos_.highlight >= pos_.top + height_) pos_.top = pos_.highlight - height_ + 1;
}

std::string DirBrowser::row(int index) const {
  const DirEntry& entry = entries_[static_cast<std::size_t>(index)];
  // A name on a card may hold escape sequences; they must not reach the terminal.
  const std::string name = escapeControls(entry.name);
  if (index == pos_.highlight) {
    return styles.cursor.Render(cursorMark) + styles.selected.Render(" " + name);
  }
  const Style& look = entry.isSymlink ? styles.symlink
                      : entry.isDir   ? styles.directory
                                      : styles.file;
  return styles.cursor.Render(" ") + " " + look.Render(name);
}

std::string DirBrowser::View() const {
  std::vector<std::string> lines;
  // The notice takes the place of the rows, so a read error is shown only when no entry was read.
  if (loaded_ && entries_.empty()) {
    lines.push_back(styles.notice.Render(readError_.empty() ? emptyNotice : readError_));
  }
  if (loaded_) {
    for (int i = pos_.top; i < std::min(count(), pos_.top + height_); ++i) lines.push_back(row(i));
  }
  while (static_cast<int>(lines.size()) < height_) lines.emplace_back();
  return JoinLines(lines);
}

}  // namespace vandrel::tui

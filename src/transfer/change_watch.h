#pragma once
// Watching the folders of copies and of their card files from the moment
// the copies are read back until the card is freed: a copy or a card file
// written, touched, renamed or removed in between keeps its card file, even
// where its identity cannot tell (a rewrite in place with its times put
// back, on a file system whose change time follows the modification time).
//
//   ChangeWatch watch = ChangeWatch::start();
//   watch.watchFolderOf(copy.Target);           // before it is read back
//   switch (watch.seen(copy.Target)) { ... }    // right before acting on it

#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/fd.h"

namespace vandrel::transfer {

class ChangeWatch {
 public:
  // What the watch can say of a file.
  enum class Seen {
    untouched,  // no change to it was seen since its folder was watched
    changed,    // it was written, touched, renamed, removed or replaced
    unknown,    // its folder is not watched, or events were lost
  };

  // A watch on no folder yet; one that watches nothing (every file
  // unknown) where the system gives no watch at all.
  static ChangeWatch start();

  // Watches the folder holding `path`. False when no watch could be placed
  // there (the watch limit, a file system without notifications).
  bool watchFolderOf(const std::string& path);

  // What happened to `path` since its folder was watched, judged by the
  // events that have come in until now.
  Seen seen(const std::string& path);

 private:
  explicit ChangeWatch(Fd fd) : fd_(std::move(fd)) {}
  void takeEvents();

  Fd fd_;
  std::map<std::string, int, std::less<>> watches_;             // folder as given -> watch
  std::set<std::pair<int, std::string>, std::less<>> changed_;  // watch, name
  std::set<int> lost_;                                          // watches that ended
  bool overflowed_ = false;
};

}  // namespace vandrel::transfer

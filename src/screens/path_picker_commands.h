#pragma once
// The pickers' background loaders: each command runs on a worker, works
// only on what it captured, and returns one message carrying the token it
// was issued with, so the picker can drop results that have become outdated.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "screens/path_picker_utils.h"
#include "tui/cmd.h"

namespace vandrel::screens {

// Statistics of the browsed directory.
struct dirStatsMsg {
  int token = 0;
  dirStats stats;
  std::optional<Error> err;
};

// Statistics of the target picker's source directory.
struct sourceDirStatsMsg {
  int token = 0;
  dirStats stats;
  std::optional<Error> err;
};

// Event preview of the browsed directory. `dir` names the analysed
// directory on failure too, so a late failure is never shown for another.
struct eventStatsMsg {
  int token = 0;
  std::string dir;
  eventAnalysis analysis;
  std::optional<Error> err;
};

// Event preview of the source directory, with every folder it would create.
struct sourceEventStatsMsg {
  int token = 0;
  eventAnalysis analysis;
  std::vector<std::string> createDirs;
  std::optional<Error> err;
};

tui::Cmd loadStatsCmd(std::string dir, int token);
tui::Cmd loadSourceStatsCmd(std::string dir, int token);
tui::Cmd loadEventCmd(std::string dir, int token, config::Options run);
tui::Cmd loadSourceEventCmd(std::string dir, int token, config::Options run);

}  // namespace vandrel::screens

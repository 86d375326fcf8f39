#include "screens/path_picker_commands.h"

#include <stop_token>
#include <utility>

#include "planning/planner.h"
#include "screens/path_picker.h"

namespace vandrel::screens {
namespace {

std::optional<Error> errorOf(const Status& status) {
  if (status) return std::nullopt;
  return status.error();
}

// A dry run of the planner on `dir` with the preview's settings.
Result<planning::ScanResult> planPreview(const std::string& dir, const config::Options& run,
                                         std::stop_token ended) {
  return planning::BuildPlan(std::move(ended), analysisConfig(dir, run));
}

}  // namespace

// Loads are never cancelled while the screen runs (an outdated one runs to
// its end and is dropped), but they stop once the screen has ended: nobody
// reads their result then, and a large card would keep a worker busy long
// after.
tui::Cmd loadStatsCmd(std::string dir, int token) {
  return tui::Cmd::Stoppable([dir = std::move(dir), token](std::stop_token ended) -> tui::Msg {
    auto [stats, status] = collectDirStats(dir, ended);
    return dirStatsMsg{token, std::move(stats), errorOf(status)};
  });
}

tui::Cmd loadSourceStatsCmd(std::string dir, int token) {
  return tui::Cmd::Stoppable([dir = std::move(dir), token](std::stop_token ended) -> tui::Msg {
    auto [stats, status] = collectDirStats(dir, ended);
    return sourceDirStatsMsg{token, std::move(stats), errorOf(status)};
  });
}

tui::Cmd loadEventCmd(std::string dir, int token, config::Options run) {
  return tui::Cmd::Stoppable(
      [dir = std::move(dir), token, run = std::move(run)](std::stop_token ended) -> tui::Msg {
        auto plan = planPreview(dir, run, std::move(ended));
        if (!plan) return eventStatsMsg{token, dir, {}, plan.error()};
        return eventStatsMsg{token, dir, summarizeEventAnalysis(*plan), std::nullopt};
      });
}

tui::Cmd loadSourceEventCmd(std::string dir, int token, config::Options run) {
  return tui::Cmd::Stoppable(
      [dir = std::move(dir), token, run = std::move(run)](std::stop_token ended) -> tui::Msg {
        auto plan = planPreview(dir, run, std::move(ended));
        if (!plan) return sourceEventStatsMsg{token, {}, {}, plan.error()};
        return sourceEventStatsMsg{token, summarizeEventAnalysis(*plan),
                                   buildTargetCreatePreview(*plan), std::nullopt};
      });
}

// The model's side of the loaders. Only the picker's Update calls these, on
// the UI loop, so the loader fields and the cache need no lock.

tui::Cmd pathPickerModel::reloadStatsCmd() {
  ++statToken;
  loading = true;
  statsErr.clear();
  return loadStatsCmd(selectedDirPath(), statToken);
}

// A directory previewed once is not analysed again during the screen.
tui::Cmd pathPickerModel::reloadEventCmd() {
  if (auto cached = eventCache->find(selectedDirPath()); cached != eventCache->end()) {
    eventBusy = false;
    eventErr.clear();
    showEvent(cached->second.summary, cached->second.segmentNames);
    return {};
  }
  ++eventToken;
  eventBusy = true;
  eventErr.clear();
  return loadEventCmd(selectedDirPath(), eventToken, settings);
}

void pathPickerModel::applyCachedEventForDir(const std::string& dir) {
  eventBusy = false;
  eventErr.clear();
  if (auto cached = eventCache->find(dir); cached != eventCache->end()) {
    showEvent(cached->second.summary, cached->second.segmentNames);
  } else {
    showEvent("Events: press 'e' to analyze current directory", {});
  }
}

void pathPickerModel::showEvent(std::string line, std::vector<std::string> segs) {
  eventLine = std::move(line);
  eventSegs = std::move(segs);
  updatePickerHeight();
}

bool pathPickerModel::applyDirStats(const dirStatsMsg& msg) {
  if (msg.token != statToken) return false;
  loading = false;
  if (msg.err) {
    statsErr = msg.err->text();
    return false;
  }
  statsErr.clear();
  stats = msg.stats;
  return true;
}

// Moving on does not advance the event token, so a preview started before
// may answer for a directory the user has left: it is cached for that
// directory but never shown for the current one.
bool pathPickerModel::applyEventStats(const eventStatsMsg& msg) {
  if (msg.token != eventToken) return false;
  if (msg.dir != selectedDirPath()) {
    if (!msg.err) eventCache->insert_or_assign(msg.dir, msg.analysis);
    return false;
  }
  eventBusy = false;
  if (msg.err) {
    eventErr = msg.err->text();
    return false;
  }
  eventErr.clear();
  eventCache->insert_or_assign(msg.dir, msg.analysis);
  showEvent(msg.analysis.summary, msg.analysis.segmentNames);
  return true;
}

bool pathPickerModel::applySourceDirStats(const sourceDirStatsMsg& msg) {
  if (msg.token != sourceTok) return false;
  if (msg.err) {
    sourceErr = msg.err->text();
    return false;
  }
  sourceErr.clear();
  sourceStat = msg.stats;
  return true;
}

bool pathPickerModel::applySourceEventStats(const sourceEventStatsMsg& msg) {
  if (msg.token != sourceTok) return false;
  sourceBusy = false;
  if (msg.err) {
    sourceEvErr = msg.err->text();
    return false;
  }
  sourceEvErr.clear();
  sourceLine = msg.analysis.summary;
  sourceSegs = msg.analysis.segmentNames;
  sourceCreateDirs = msg.createDirs;
  return true;
}

}  // namespace vandrel::screens

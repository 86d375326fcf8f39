#pragma once
// The progress screen of a running copy: a spinner, a gradient bar that
// follows the bytes, the counts, the bytes with the speed and the time left,
// the current day and segment folders and the warnings; then, when
// the copies are read back from the disk, the same bar for that. It reads the
// copy engine's events from the progress queue, ends by itself once the
// engine closes that queue, and ends with its cancelled mark set on ctrl+c
// or ctrl+d (cancelling the copy is then the caller's job).
//
// With an empty left text it is a single column of status lines (apply);
// with one it has two panes, the left text beside the status lines (wizard).
// Folder names, warnings and the left text are shown with their control
// characters escaped.
//
//   auto events = std::make_shared<transfer::ProgressQueue>(transfer::kProgressQueueCapacity);
//   ... start the copy engine on a worker with *events ...
//   tui::Program program(tui::ScreenMode::Inline);
//   auto final = program.Run(NewProgressModel(events, plan.TotalFiles, "", subtitle));
//   if (final && final->Canceled()) ... cancel the copy ...

#include <memory>
#include <string>
#include <vector>

#include "screens/focus_ring.h"
#include "screens/transfer_rate.h"
#include "transfer/copier.h"
#include "tui/cmd.h"
#include "tui/msg.h"
#include "tui/progress_bar.h"
#include "tui/spinner.h"

namespace vandrel::screens {

// One event taken from the progress queue.
struct eventMsg {
  transfer::ProgressEvent event;
};

// The progress queue has been closed and emptied.
struct doneMsg {};

class ProgressModel {
 public:
  // The first command: the spinner's ticking and the wait for the first event.
  tui::Cmd Init() const;
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  // The user cancelled with ctrl+c or ctrl+d; read it from the final model.
  bool Canceled() const { return canceled_; }

 private:
  friend ProgressModel NewProgressModel(std::shared_ptr<transfer::ProgressQueue> events, int total,
                                        std::string left, std::string subtitle,
                                        std::int64_t totalBytes);
  ProgressModel();

  tui::Cmd waitForEvent() const;
  tui::Cmd onEvent(const transfer::ProgressEvent& event);
  void countBytes(const transfer::ProgressEvent& event);
  tui::Cmd onKey(const std::string& key);
  void scrollFocused(int delta);
  void clampScrolls();
  bool hasLeftText() const;
  int progressContentHeight() const;
  double percentDone() const;

  std::string workingLine() const;
  std::string progressLine() const;
  std::string readBackLine() const;
  std::string bytesLine() const;
  std::vector<std::string> statusLines() const;
  std::vector<std::string> statusRows(int width) const;
  std::string dayLine() const;
  std::string segmentLine() const;
  std::string warningsLine() const;
  std::string statusLine() const;
  std::string twoPaneView() const;
  std::string leftPane(int width, int height, int visible) const;
  std::string rightPane(int width, int height, int visible) const;
  int paneHeight() const;
  std::vector<std::string> footer(int width) const;

  tui::Spinner spin_;
  tui::ProgressBar bar_;
  // Shared with the runtime's waiting command, which may still be blocked
  // on it after the screen has ended.
  std::shared_ptr<transfer::ProgressQueue> events_;
  std::string left_;
  std::string stepTitle_;
  std::string subtitle_;
  std::string current_;
  std::string segment_;
  std::string last_;
  int done_ = 0;
  int total_ = 0;
  int warnings_ = 0;
  // The bytes of the plan done and written, once the engine told them.
  std::int64_t bytes_ = 0;
  std::int64_t copiedBytes_ = 0;
  std::int64_t totalBytes_ = 0;
  TransferRate rate_;
  bool readingBack_ = false;
  int readBack_ = 0;
  int readBackTotal_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool finished_ = false;
  bool canceled_ = false;
  FocusRing focus_;
  int leftScroll_ = 0;
  int rightScroll_ = 0;
};

// The screen for `total` planned files reading `events`. `left` is the
// left-pane text (empty for a single column); `subtitle` heads the two-pane
// view. The right pane has the focus. With the plan's `totalBytes` the bytes
// line is there from the first frame, so the screen keeps its height.
ProgressModel NewProgressModel(std::shared_ptr<transfer::ProgressQueue> events, int total,
                               std::string left, std::string subtitle, std::int64_t totalBytes = 0);

}  // namespace vandrel::screens

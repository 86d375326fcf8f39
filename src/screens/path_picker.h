#pragma once
// The wizard's directory pickers. The source picker is one pane: a
// directory browser with the browsed directory's statistics and, on "e",
// its event preview. The target picker has two: the chosen source with its
// statistics and planned folders on the left, the browser with the folders
// an import would create under the browsed directory on the right.
//
//   auto source = RunDirectoryPicker("Step 1 - Source Directory", subtitle, options.Source);
//   auto target = RunTargetDirectoryPicker(title, subtitle, options.Target, *source);
//   if (!target && target.error() == ErrPickerBack()) ... show the source picker again ...
//
// ctrl+s confirms the browsed directory, ctrl+c, ctrl+d or "q" cancel, "b"
// (target picker only) goes back. Statistics and previews load on workers;
// tokens drop results that have become outdated.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "screens/focus_ring.h"
#include "screens/path_picker_commands.h"
#include "screens/path_picker_utils.h"
#include "tui/cmd.h"
#include "tui/dir_browser.h"
#include "tui/msg.h"

namespace vandrel::screens {

// Returned by RunTargetDirectoryPicker when the user asked for the source
// picker again; compare by identity.
const Error& ErrPickerBack();

// Tells whether a directory may be confirmed. A refusal's text is shown on
// the picker, which stays open for another choice.
using pickCheck = std::function<Status(const std::string& dir)>;

// Both pickers take an initial directory; an empty or non-directory one
// starts in the working directory, and so does a missing one in the source
// picker. The target picker keeps a missing one as the directory to
// confirm ("will be created") and browses its nearest existing parent.
// They return the chosen directory as an absolute, clean path, or
// "directory selection cancelled" (an ErrCanceled()), "no directory
// selected", the runtime's error, or (target picker) ErrPickerBack().
// Their event previews plan with `settings`, the run's (see analysisConfig).
Result<std::string> RunDirectoryPicker(
    const std::string& title, const std::string& subtitle, const std::string& initialDir,
    pickCheck check = {}, const config::Options& settings = settingsWithoutPlaceNames());
Result<std::string> RunTargetDirectoryPicker(
    const std::string& title, const std::string& subtitle, const std::string& initialDir,
    const std::string& sourceDir, pickCheck check = {},
    const config::Options& settings = settingsWithoutPlaceNames());

// No picker pane is drawn narrower than this.
inline constexpr int kMinPickerPaneWidth = 30;

// How a picker's pane is laid out on the terminal at hand: roomy, with
// blank lines between its parts, or compact, without them, when the lines
// that matter (title, confirm, selection, statistics, events) would not
// fit otherwise; and how many rows the listing and the target picker's
// folder preview get.
struct pickerLayout {
  bool compact = false;
  int listingRows = 6;
  int previewLines = 0;
};

// Successful previews of one picker screen, by analysed directory. Every
// copy of the model made during the screen shares it.
using eventCacheMap = std::map<std::string, eventAnalysis>;

// The state of one picker screen. A value the runtime keeps and Update
// changes; the fields are plain so the screen can be examined in tests.
struct pathPickerModel {
  std::string title;
  std::string subtitle;
  tui::DirBrowser picker{"/"};
  std::string defaultDir;

  // The browsed directory's loaders.
  int statToken = 1;
  dirStats stats;
  std::string statsErr;
  bool loading = true;
  int eventToken = 0;
  std::string eventLine;
  std::vector<std::string> eventSegs;
  std::string eventErr;
  bool eventBusy = false;
  std::shared_ptr<eventCacheMap> eventCache = std::make_shared<eventCacheMap>();

  int width = 0;
  int height = 0;
  std::string selected;
  FocusRing focus;      // 0: the parent row, 1: the listing
  FocusRing paneFocus;  // target picker: 0 the source pane, 1 the browser pane
  int leftScroll = 0;
  std::string sourceDir;  // empty in the source picker, which this marks
  // Target picker: the directory to confirm while it does not exist yet;
  // the browser shows its nearest existing parent. Cleared when the user
  // browses elsewhere.
  std::string plannedDir;
  // Why the last confirmed directory was refused; cleared on a move.
  std::string refusal;
  // The run's settings, which the event previews plan with.
  config::Options settings;
  pickCheck check;

  // The source directory's loaders (target picker).
  bool sourceBusy = false;
  int sourceTok = 1;
  dirStats sourceStat;
  std::string sourceErr;
  std::string sourceLine;
  std::vector<std::string> sourceSegs;
  std::string sourceEvErr;
  std::vector<std::string> sourceCreateDirs;

  bool back = false;
  bool cancel = false;

  tui::Cmd Init() const;
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  bool isTargetPicker() const { return !sourceDir.empty(); }
  bool focusOnParentRow() const { return focus.Is(0); }
  bool focusOnPicker() const { return focus.Is(1); }
  const std::string& selectedDirPath() const { return picker.CurrentDirectory(); }
  // What ctrl+s confirms: the planned directory, else the browsed one.
  const std::string& confirmDir() const {
    return plannedDir.empty() ? selectedDirPath() : plannedDir;
  }
  int paneHeight() const;
  int targetPreviewLineCount() const;
  pickerLayout layout() const;
  // The width of the pane holding the browser, and its line limit.
  int browserPaneWidth() const;
  int lineLimit() const;
  std::vector<std::string> refusalLines() const;
  std::vector<std::string> footer() const;

  // Shows `dir` in the browser; the target picker's default directory,
  // while it does not exist, as the planned directory under its nearest
  // existing parent.
  void browse(const std::string& dir);
  // Sets the browser's row count from the window and what the panes hold.
  void updatePickerHeight();
  // Keeps the source pane's scroll offset inside its lines.
  void clampPaneScrolls();

  // Loaders (path_picker_commands.cpp).
  tui::Cmd reloadStatsCmd();
  tui::Cmd reloadEventCmd();
  void applyCachedEventForDir(const std::string& dir);
  // Each applies a result whose token is current and tells whether it was
  // accepted without error; an outdated one changes nothing.
  bool applyDirStats(const dirStatsMsg& msg);
  bool applyEventStats(const eventStatsMsg& msg);
  bool applySourceDirStats(const sourceDirStatsMsg& msg);
  bool applySourceEventStats(const sourceEventStatsMsg& msg);

  // Lines and panes (path_picker_view.cpp).
  std::string statsLine() const;
  std::string previewLine() const;
  std::string eventStatsLine() const;
  std::string sourcePane(int width, bool focused) const;
  std::string browserPane(int width, bool focused) const;
  std::string analysisPane(int width, bool focused) const;
  // How far the source picker's pane is scrolled so that the lines below
  // the listing stay in view on a terminal too short even for the compact
  // layout.
  int analysisScroll() const;

 private:
  tui::Cmd onKey(const tui::KeyMsg& key);
  bool scrollSourcePane(const std::string& key);
  tui::Cmd pickerKey(const tui::KeyMsg& key);
  tui::Cmd jumpTo(const std::string& dir);
  tui::Cmd confirm();
  tui::Cmd toBrowser(const tui::Msg& msg);
  bool applyResult(const tui::Msg& msg);
  void showEvent(std::string line, std::vector<std::string> segs);
  std::string parentRow(bool browserPane) const;
  std::string selectedLine(int limit) const;
  std::vector<std::string> paneHead(std::string_view step, std::string selected,
                                    const pickerLayout& shape) const;
  std::vector<std::string> createPreview(int room) const;
  std::string listing(int limit) const;
};

// A browser of `dir` set up for the pickers: files listed but never chosen,
// ctrl+s as its own select key (the picker takes ctrl+s first), 6 rows.
tui::DirBrowser newConfiguredDirPicker(const std::string& dir);

// The model of a source picker or (with a source directory) a target picker
// before it runs: steps 1 to 4 of starting a picker.
pathPickerModel newSourcePickerModel(std::string title, std::string subtitle,
                                     const std::string& initialDir, pickCheck check = {},
                                     const config::Options& settings = settingsWithoutPlaceNames());
pathPickerModel newTargetPickerModel(std::string title, std::string subtitle,
                                     const std::string& initialDir, const std::string& sourceDir,
                                     pickCheck check = {},
                                     const config::Options& settings = settingsWithoutPlaceNames());

// Fits the browser's View into a pane: at most `lines` lines, each without
// trailing blanks and shortened with "…" to one cell less than `width`.
std::string clampPickerView(const std::string& view, int width, int lines);

}  // namespace vandrel::screens

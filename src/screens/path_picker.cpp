#include "screens/path_picker.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/path.h"
#include "screens/pane_layout.h"
#include "screens/theme.h"
#include "tui/program.h"

namespace vandrel::screens {
namespace {

constexpr int kMinRows = 6;
// The source picker's pane around its listing: 11 lines above it and 6
// below (blank, statistics, preview, blank, events, hint).
constexpr int kAnalysisLinesAbove = 11;
constexpr int kAnalysisLinesBelow = 6;

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The absolute, clean form of `path` (no "." or ".." elements, no trailing
// "/" except for the root); unchanged when it cannot be made absolute.
std::string absoluteClean(const std::string& path) {
  auto absolute = absolutePath(path.empty() ? "." : path);
  return absolute ? cleanPath(*absolute) : path;
}

std::string startDirectory(const std::string& initialDir) {
  const std::string dir = initialDir.empty() || !isDirectory(initialDir) ? "." : initialDir;
  return absoluteClean(dir);
}

bool isOpenKey(const std::string& key) {
  return key == "l" || key == "enter" || key == "right";
}

pathPickerModel newPickerModel(std::string title, std::string subtitle,
                               const std::string& initialDir) {
  pathPickerModel m;
  m.title = std::move(title);
  m.subtitle = std::move(subtitle);
  m.defaultDir = startDirectory(initialDir);
  m.picker = newConfiguredDirPicker(m.defaultDir);
  m.eventLine = "Events: press 'e' to analyze current directory";
  m.focus = NewFocusRing(2);
  m.focus.Focus(1);
  m.paneFocus = NewFocusRing(2);
  return m;
}

Result<std::string> runPicker(pathPickerModel model) {
  const bool target = model.isTargetPicker();
  auto final = tui::Program(tui::ScreenMode::AltScreen).Run(std::move(model));
  if (!final) return std::unexpected(final.error());
  if (final->cancel) return fail("directory selection cancelled");
  if (target && final->back) return fail(ErrPickerBack());
  if (!final->selected.empty()) return final->selected;
  return fail("no directory selected");
}

}  // namespace

const Error& ErrPickerBack() {
  static const Error back("back to source picker");
  return back;
}

tui::DirBrowser newConfiguredDirPicker(const std::string& dir) {
  tui::DirBrowser browser(dir);
  browser.selectKey = "ctrl+s";
  browser.dirAllowed = true;
  browser.fileAllowed = false;
  browser.styles.cursor = styleAccent();
  browser.styles.selected = styleAccent();
  browser.styles.directory = styleDimValue();
  browser.styles.file = styleDimValue();
  browser.styles.symlink = styleDimValue();
  browser.styles.notice = styleMuted();
  browser.SetHeight(kMinRows);
  return browser;
}

pathPickerModel newSourcePickerModel(std::string title, std::string subtitle,
                                     const std::string& initialDir) {
  return newPickerModel(std::move(title), std::move(subtitle), initialDir);
}

pathPickerModel newTargetPickerModel(std::string title, std::string subtitle,
                                     const std::string& initialDir, const std::string& sourceDir) {
  pathPickerModel m = newPickerModel(std::move(title), std::move(subtitle), initialDir);
  m.paneFocus.Focus(1);
  m.sourceDir = absoluteClean(sourceDir);
  m.sourceBusy = true;
  m.sourceLine = "Events: analyzing source...";
  return m;
}

Result<std::string> RunDirectoryPicker(const std::string& title, const std::string& subtitle,
                                       const std::string& initialDir) {
  return runPicker(newSourcePickerModel(title, subtitle, initialDir));
}

Result<std::string> RunTargetDirectoryPicker(const std::string& title, const std::string& subtitle,
                                             const std::string& initialDir,
                                             const std::string& sourceDir) {
  return runPicker(newTargetPickerModel(title, subtitle, initialDir, sourceDir));
}

tui::Cmd pathPickerModel::Init() const {
  if (isTargetPicker()) {
    return tui::Batch({picker.ReadDir(), loadSourceStatsCmd(sourceDir, sourceTok),
                       loadSourceEventCmd(sourceDir, sourceTok)});
  }
  return tui::Batch({picker.ReadDir(), loadStatsCmd(selectedDirPath(), statToken)});
}

int pathPickerModel::paneHeight() const {
  return framePaneHeight(height);
}

int pathPickerModel::targetPreviewLineCount() const {
  if (sourceBusy || !sourceEvErr.empty() || sourceCreateDirs.empty()) return 1;
  return std::min(static_cast<int>(sourceCreateDirs.size()), 11);
}

int pathPickerModel::browserOverheadRows() const {
  return 12 + targetPreviewLineCount();
}

// The source picker's pane shows paneHeight() − 3 lines. Its listing gets
// what is left once everything else fits; when even 6 rows leave too
// little, the pane scrolls (analysisScroll) so that the statistics and
// event lines below the listing stay in view.
void pathPickerModel::updatePickerHeight() {
  int rows = kMinRows;
  if (height > 0 && isTargetPicker()) {
    rows = std::max(paneHeight() - browserOverheadRows(), kMinRows);
  } else if (height > 0) {
    const int segmentLines = eventSegs.empty() ? 0 : 2 + static_cast<int>(eventSegs.size());
    rows = std::max(paneHeight() - 3 - kAnalysisLinesAbove - kAnalysisLinesBelow - segmentLines,
                    kMinRows);
  }
  picker.SetHeight(rows);
}

// Just far enough to show the event line and its hint, but never past the
// parent row, so the listing stays in view too. The segment names below
// come into view as the terminal grows.
int pathPickerModel::analysisScroll() const {
  const int visible = std::max(paneHeight() - 3, 1);
  const int throughHint = kAnalysisLinesAbove + picker.Height() + kAnalysisLinesBelow;
  return std::clamp(throughHint - visible, 0, kAnalysisLinesAbove - 1);
}

void pathPickerModel::clampPaneScrolls() {
  const int visible = std::max(paneHeight() - 3, 1);
  int lines = 6;
  if (!sourceStat.previewEntries.empty()) lines += 1;
  if (!sourceSegs.empty()) lines += 2 + static_cast<int>(sourceSegs.size());
  leftScroll = std::clamp(leftScroll, 0, std::max(lines - visible, 0));
}

tui::Cmd pathPickerModel::Update(const tui::Msg& msg) {
  if (const auto* key = msg.as<tui::KeyMsg>()) return onKey(*key);
  if (const auto* size = msg.as<tui::WindowSizeMsg>()) {
    width = size->width;
    height = size->height;
    updatePickerHeight();
    clampPaneScrolls();
    return toBrowser(msg);
  }
  if (applyResult(msg)) return {};
  return toBrowser(msg);
}

bool pathPickerModel::applyResult(const tui::Msg& msg) {
  if (const auto* m = msg.as<dirStatsMsg>()) {
    if (applyDirStats(*m)) clampPaneScrolls();
  } else if (const auto* m = msg.as<eventStatsMsg>()) {
    if (applyEventStats(*m)) clampPaneScrolls();
  } else if (const auto* m = msg.as<sourceDirStatsMsg>()) {
    if (applySourceDirStats(*m)) clampPaneScrolls();
  } else if (const auto* m = msg.as<sourceEventStatsMsg>()) {
    if (!applySourceEventStats(*m)) return true;
    updatePickerHeight();
    clampPaneScrolls();
  } else {
    return false;
  }
  return true;
}

// The steps run in order; the first that handles the key ends the update.
tui::Cmd pathPickerModel::onKey(const tui::KeyMsg& key) {
  const std::string& name = key.name;
  if (name == "tab") {
    if (isTargetPicker()) paneFocus.Next();
    return {};
  }
  if (isTargetPicker() && paneFocus.Is(0) && scrollSourcePane(name)) return {};
  if (name == "ctrl+s") {
    selected = selectedDirPath();
    return tui::Quit();
  }
  if (name == "b" && isTargetPicker()) {
    back = true;
    return tui::Quit();
  }
  if (focusOnParentRow()) {
    if (downKeys.contains(name)) {
      focus.Focus(1);
      return {};
    }
    if (isOpenKey(name)) {
      focus.Focus(1);
      return jumpTo(tui::ParentDirectory(selectedDirPath()));
    }
    if (name == "ctrl+d") {
      cancel = true;
      return tui::Quit();
    }
    if (name != "/" && name != "d") return {};
  }
  return pickerKey(key);
}

bool pathPickerModel::scrollSourcePane(const std::string& key) {
  const int delta = paneScrollDelta(key);
  if (delta == 0) return false;
  leftScroll = std::max(0, leftScroll + delta);
  clampPaneScrolls();
  return true;
}

tui::Cmd pathPickerModel::pickerKey(const tui::KeyMsg& key) {
  if (key.name == "/" || key.name == "d") {
    focus.Focus(1);
    return jumpTo(key.name == "/" ? std::string("/") : defaultDir);
  }
  if (key.name == "e") return reloadEventCmd();
  if (key.name == "ctrl+d") {
    cancel = true;
    return tui::Quit();
  }
  return toBrowser(key);
}

// The browser starts the new listing with its highlight on the first entry,
// so it never points past the end of a shorter listing.
tui::Cmd pathPickerModel::jumpTo(const std::string& dir) {
  picker.SetCurrentDirectory(dir);
  applyCachedEventForDir(dir);
  return tui::Batch({picker.ReadDir(), reloadStatsCmd()});
}

tui::Cmd pathPickerModel::toBrowser(const tui::Msg& msg) {
  const std::string dirBefore = picker.CurrentDirectory();
  const std::string viewBefore = picker.View();
  tui::Cmd cmd = picker.Update(msg);
  if (picker.CurrentDirectory() != dirBefore) {
    focus.Focus(1);
    applyCachedEventForDir(picker.CurrentDirectory());
    updatePickerHeight();
    return tui::Batch({std::move(cmd), reloadStatsCmd()});
  }
  const auto* key = msg.as<tui::KeyMsg>();
  if (key && focusOnPicker() && upKeys.contains(key->name) && picker.View() == viewBefore) {
    focus.Focus(0);
    return {};
  }
  return cmd;
}

}  // namespace vandrel::screens

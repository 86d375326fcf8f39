#include "screens/path_picker.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/cancel.h"
#include "base/path.h"
#include "base/quote.h"
#include "screens/pane_layout.h"
#include "screens/theme.h"
#include "tui/program.h"

namespace vandrel::screens {
namespace {

constexpr int kMinRows = 6;
// The source picker's roomy pane around its listing: 11 lines above it and
// 6 below (blank, statistics, preview, blank, events, hint); its compact
// pane keeps 5 above (title, confirm, selected, default, parent row) and 4
// below.
constexpr int kAnalysisLinesAbove = 11;
constexpr int kAnalysisLinesBelow = 6;
constexpr int kCompactAnalysisLines = 9;
// The browser pane's lines besides the folder preview and the listing:
// roomy 12, compact 5 (title, confirm, selected, "Preview", parent row).
constexpr int kBrowserLines = 12;
constexpr int kCompactBrowserLines = 5;
constexpr int kCompactMinRows = 3;
constexpr int kMinPreviewLines = 2;

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The absolute, clean form of `path` (no "." or ".." elements, no trailing
// "/" except for the root); unchanged when it cannot be made absolute.
std::string absoluteClean(const std::string& path) {
  return absoluteCleanPath(path.empty() ? "." : path).value_or(path);
}

std::string startDirectory(const std::string& initialDir) {
  const std::string dir = initialDir.empty() || !isDirectory(initialDir) ? "." : initialDir;
  return absoluteClean(dir);
}

// A missing path can be made when the closest existing path above it is a
// directory (not a file, as in "photo.jpg/albums").
bool creatable(const std::string& path) {
  std::string above = absoluteClean(path);
  while (!exists(above) && above != "/") above = tui::ParentDirectory(above);
  return isDirectory(above);
}

// The closest directory above `dir` that exists; the root at the latest.
std::string nearestExistingParent(std::string dir) {
  while (!isDirectory(dir) && dir != "/") dir = tui::ParentDirectory(dir);
  return dir;
}

bool isOpenKey(const std::string& key) {
  return key == "l" || key == "enter" || key == "right";
}

pathPickerModel newPickerModel(std::string title, std::string subtitle, std::string defaultDir,
                               pickCheck check) {
  pathPickerModel m;
  m.title = std::move(title);
  m.subtitle = std::move(subtitle);
  m.check = std::move(check);
  m.defaultDir = std::move(defaultDir);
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
  if (final->cancel) return fail(Error::tagged("directory selection cancelled", ErrCanceled()));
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
                                     const std::string& initialDir, pickCheck check,
                                     const config::Options& settings) {
  pathPickerModel m = newPickerModel(std::move(title), std::move(subtitle),
                                     startDirectory(initialDir), std::move(check));
  m.settings = settings;
  // A source given that is not there (a mistyped path, a card not found)
  // is said, not silently replaced by the folder shown instead.
  if (!initialDir.empty() && !isDirectory(initialDir)) {
    m.refusal =
        fmt::format("source {} {}; showing {}", quote(initialDir),
                    exists(initialDir) ? "is not a directory" : "does not exist", m.defaultDir);
  }
  return m;
}

// A target that does not exist yet stays the target: the copy creates it.
// Only one that exists and is no directory gives way to the working
// directory.
pathPickerModel newTargetPickerModel(std::string title, std::string subtitle,
                                     const std::string& initialDir, const std::string& sourceDir,
                                     pickCheck check, const config::Options& settings) {
  const bool planned = !initialDir.empty() && !exists(initialDir) && creatable(initialDir);
  pathPickerModel m = newPickerModel(
      std::move(title), std::move(subtitle),
      planned ? absoluteClean(initialDir) : startDirectory(initialDir), std::move(check));
  m.settings = settings;
  m.paneFocus.Focus(1);
  m.sourceDir = absoluteClean(sourceDir);
  m.browse(m.defaultDir);
  m.sourceBusy = true;
  m.sourceLine = "Events: analyzing source...";
  return m;
}

Result<std::string> RunDirectoryPicker(const std::string& title, const std::string& subtitle,
                                       const std::string& initialDir, pickCheck check,
                                       const config::Options& settings) {
  return runPicker(newSourcePickerModel(title, subtitle, initialDir, std::move(check), settings));
}

Result<std::string> RunTargetDirectoryPicker(const std::string& title, const std::string& subtitle,
                                             const std::string& initialDir,
                                             const std::string& sourceDir, pickCheck check,
                                             const config::Options& settings) {
  return runPicker(
      newTargetPickerModel(title, subtitle, initialDir, sourceDir, std::move(check), settings));
}

tui::Cmd pathPickerModel::Init() const {
  if (isTargetPicker()) {
    return tui::Batch({picker.ReadDir(), loadSourceStatsCmd(sourceDir, sourceTok),
                       loadSourceEventCmd(sourceDir, sourceTok, settings)});
  }
  return tui::Batch({picker.ReadDir(), loadStatsCmd(selectedDirPath(), statToken)});
}

int pathPickerModel::paneHeight() const {
  return framePaneHeight(height, static_cast<int>(footer().size()));
}

int pathPickerModel::targetPreviewLineCount() const {
  if (sourceBusy || !sourceEvErr.empty() || sourceCreateDirs.empty()) return 1;
  return std::min(static_cast<int>(sourceCreateDirs.size()), 11);
}

int pathPickerModel::browserPaneWidth() const {
  const int w = normalizeScreenWidth(width);
  return std::max(isTargetPicker() ? splitStandardPaneWidths(w).second : w, kMinPickerPaneWidth);
}

int pathPickerModel::lineLimit() const {
  return browserPaneWidth() - (isTargetPicker() ? 6 : 4);
}

// The roomy layout while the listing keeps at least 6 rows; the compact one
// below that, so that a short terminal loses blank lines and listing rows,
// never the lines that say what ctrl+s confirms. Before the height is
// known the listing has its 6 rows.
pickerLayout pathPickerModel::layout() const {
  if (height <= 0) return {.previewLines = targetPreviewLineCount()};
  const int refused = static_cast<int>(refusalLines().size());
  if (isTargetPicker()) {
    const int notes = refused + (plannedDir.empty() ? 0 : 1);
    const int rows = paneHeight();
    const int preview = targetPreviewLineCount();
    if (rows - kBrowserLines - notes - preview >= kMinRows) {
      return {false, rows - kBrowserLines - notes - preview, preview};
    }
    const int room = rows - kCompactBrowserLines - notes - kCompactMinRows;
    const int shown = std::clamp(room, std::min(preview, kMinPreviewLines), preview);
    return {true, std::max(rows - kCompactBrowserLines - notes - shown, 1), shown};
  }
  const int visible = paneHeight();
  const int roomy = visible - kAnalysisLinesAbove - kAnalysisLinesBelow - refused;
  if (roomy >= kMinRows) {
    const int segmentLines = eventSegs.empty() ? 0 : 2 + static_cast<int>(eventSegs.size());
    return {.listingRows = std::max(roomy - segmentLines, kMinRows)};
  }
  // The listing gives way first, down to a single row.
  return {.compact = true, .listingRows = std::max(visible - kCompactAnalysisLines - refused, 1)};
}

void pathPickerModel::updatePickerHeight() {
  picker.SetHeight(layout().listingRows);
}

// Only a terminal too short even for the compact layout scrolls, just far
// enough to show the event line and its hint.
int pathPickerModel::analysisScroll() const {
  if (!layout().compact) return 0;
  const int lines =
      kCompactAnalysisLines + static_cast<int>(refusalLines().size()) + picker.Height();
  return std::max(lines - paneHeight(), 0);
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
    if (!applyEventStats(*m)) return true;
    updatePickerHeight();
    clampPaneScrolls();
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
  if (isQuitKey(name)) {
    cancel = true;
    return tui::Quit();
  }
  if (name == "tab") {
    if (isTargetPicker()) paneFocus.Next();
    return {};
  }
  if (isTargetPicker() && paneFocus.Is(0) && scrollSourcePane(name)) return {};
  if (name == "ctrl+s") return confirm();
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
  return toBrowser(key);
}

tui::Cmd pathPickerModel::confirm() {
  const std::string dir = confirmDir();
  if (check) {
    if (Status allowed = check(dir); !allowed) {
      refusal = allowed.error().text();
      updatePickerHeight();
      return {};
    }
  }
  selected = dir;
  return tui::Quit();
}

// The target picker's planned directory is browsed from its nearest
// existing parent and stays what ctrl+s confirms.
void pathPickerModel::browse(const std::string& dir) {
  plannedDir = isTargetPicker() && dir == defaultDir && !isDirectory(dir) ? dir : "";
  picker.SetCurrentDirectory(plannedDir.empty() ? dir : nearestExistingParent(dir));
}

// The browser starts the new listing with its highlight on the first entry,
// so it never points past the end of a shorter listing.
tui::Cmd pathPickerModel::jumpTo(const std::string& dir) {
  browse(dir);
  refusal.clear();
  applyCachedEventForDir(selectedDirPath());
  updatePickerHeight();
  return tui::Batch({picker.ReadDir(), reloadStatsCmd()});
}

tui::Cmd pathPickerModel::toBrowser(const tui::Msg& msg) {
  const std::string dirBefore = picker.CurrentDirectory();
  const std::string viewBefore = picker.View();
  tui::Cmd cmd = picker.Update(msg);
  if (picker.CurrentDirectory() != dirBefore) {
    focus.Focus(1);
    plannedDir.clear();
    refusal.clear();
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

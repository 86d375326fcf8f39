// What the directory pickers draw: the source picker's single pane, the
// target picker's source and browser panes, and the key help.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "base/format_bytes.h"
#include "base/path.h"
#include "base/quote.h"
#include "screens/pane_layout.h"
#include "screens/path_picker.h"
#include "screens/theme.h"
#include "tui/text.h"

namespace vandrel::screens {
namespace {

constexpr int kMinPaneWidth = 30;
constexpr int kPreviewFolders = 10;

// Every line drawn from names and texts from outside (folder names on a
// card, paths, error texts) with its control characters escaped, so that a
// card cannot retitle or recolour the terminal, then cut to the pane.
std::string clampShown(const std::string& text, int limit) {
  return clampLine(escapeControls(text), limit);
}

std::string statsText(const dirStats& stats) {
  return fmt::format("Stats: entries={} | files(recursive)={} | size(recursive)={}",
                     stats.directEntries, stats.recursiveFiles, formatBytes(stats.recursiveSize));
}

std::string unavailable(std::string_view what, const std::string& err) {
  return fmt::format("{}: unavailable ({})", what, err);
}

// Adds the "Segment Preview" block when there are segment names.
void addSegmentPreview(std::vector<std::string>& lines, const std::vector<std::string>& names,
                       int limit) {
  if (names.empty()) return;
  lines.emplace_back();
  lines.push_back(styleLabel().Render("Segment Preview"));
  for (const std::string& name : names)
    lines.push_back(styleMuted().Render(clampShown("- " + name, limit)));
}

}  // namespace

std::string clampPickerView(const std::string& view, int width, int lines) {
  std::vector<std::string> kept = tui::SplitLines(view);
  kept.resize(std::min(kept.size(), static_cast<std::size_t>(std::max(lines, 1))));
  int cut = std::max(width, 1);
  if (cut > 1) --cut;
  for (std::string& line : kept) {
    line.erase(line.find_last_not_of(" \t") + 1);
    line = tui::Truncate(line, cut, "…");
  }
  return tui::JoinLines(kept);
}

std::string pathPickerModel::View() const {
  const int w = normalizeScreenWidth(width);
  std::string body;
  std::string keys;
  if (isTargetPicker()) {
    const auto [leftWidth, rightWidth] = splitStandardPaneWidths(w);
    body = joinPanes(sourcePane(leftWidth, paneFocus.Is(0)),
                     browserPane(rightWidth, paneFocus.Is(1)), 2);
    keys = fmt::format(
        "Keys: Tab switch pane, Enter open, / root, d default ({}), ↑/↓ or PgUp/PgDn scroll "
        "focused pane, Ctrl+S confirm, b back, Ctrl+D quit.",
        escapeControls(defaultDir));
  } else {
    body = analysisPane(w, true);
    keys = fmt::format(
        "Keys: Enter open, / root, d default ({}), e event-analyze, ↑/↓ or PgUp/PgDn "
        "navigate/scroll, Ctrl+S confirm, Ctrl+D quit.",
        escapeControls(defaultDir));
  }
  return renderScreenFrame(w, frameIntro(title, subtitle), body, styleMuted().Render(keys));
}

std::string pathPickerModel::statsLine() const {
  if (loading) return "Stats: loading...";
  if (!statsErr.empty()) return unavailable("Stats", statsErr);
  return statsText(stats);
}

std::string pathPickerModel::previewLine() const {
  if (stats.previewEntries.empty()) return "Preview: -";
  return fmt::format("Preview: {}", fmt::join(stats.previewEntries, ", "));
}

std::string pathPickerModel::eventStatsLine() const {
  if (eventBusy) return "Events: analyzing...";
  if (!eventErr.empty()) return unavailable("Events", eventErr);
  return eventLine;
}

std::string pathPickerModel::sourcePane(int width, bool focused) const {
  const int w = std::max(width, kMinPaneWidth);
  const int limit = w - 4;
  std::string statsShown = "Stats: loading...";
  if (!sourceErr.empty()) {
    statsShown = unavailable("Stats", sourceErr);
  } else if (!sourceStat.dir.empty()) {
    statsShown = statsText(sourceStat);
  }
  std::string eventShown = sourceLine;
  if (!sourceEvErr.empty()) {
    eventShown = unavailable("Events", sourceEvErr);
  } else if (sourceBusy) {
    eventShown = "Events: analyzing source...";
  }

  std::vector<std::string> lines = {
      styleLabel().Render("Step 1 - Source Directory"),
      styleValue().Render(clampShown(sourceDir, limit)),
      "",
      styleValue().Render(clampShown(statsShown, limit)),
  };
  if (!sourceStat.previewEntries.empty()) {
    lines.push_back(styleMuted().Render(
        clampShown(fmt::format("Preview: {}", fmt::join(sourceStat.previewEntries, ", ")), limit)));
  }
  lines.emplace_back();
  lines.push_back(styleValue().Render(clampShown(eventShown, limit)));
  addSegmentPreview(lines, sourceSegs, limit);
  return renderScrollablePane(lines, w, paneHeight(), leftScroll, focused);
}

std::string pathPickerModel::browserPane(int width, bool focused) const {
  const int w = std::max(width, kMinPaneWidth);
  const int limit = w - 6;
  const std::string& current = selectedDirPath();
  std::vector<std::string> lines = {
      styleLabel().Render("Step 2 - Target Directory"),
      "",
      styleAccent().Render("> Confirm [Ctrl+S]"),
      "",
      "",
      styleAccent().Render(clampShown("Selected: " + current, limit)),
      "",
      styleLabel().Render("Preview"),
  };
  auto muted = [&](const std::string& text) {
    lines.push_back(styleMuted().Render(clampShown(text, limit)));
  };
  if (sourceBusy) {
    muted("Analyzing source plan...");
  } else if (!sourceEvErr.empty()) {
    muted("Unavailable: " + sourceEvErr);
  } else if (!sourceCreateDirs.empty()) {
    const int shown = std::min(static_cast<int>(sourceCreateDirs.size()), kPreviewFolders);
    for (int i = 0; i < shown; ++i) muted("- " + joinPath(current, sourceCreateDirs[i]));
    const int more = static_cast<int>(sourceCreateDirs.size()) - shown;
    if (more > 0) muted(fmt::format("... +{} more", more));
  } else {
    muted("No planned directories.");
  }
  lines.insert(lines.end(),
               {"", styleLabel().Render("Browser"), "", parentRow(true), listing(limit)});
  return renderPane(tui::JoinLines(lines), w, paneHeight(), focused);
}

std::string pathPickerModel::analysisPane(int width, bool focused) const {
  const int w = std::max(width, kMinPaneWidth);
  const int limit = w - 4;
  std::vector<std::string> lines = {
      styleLabel().Render("Step 1 - Source Directory"),
      "",
      styleAccent().Render("> Confirm [Ctrl+S]"),
      "",
      "",
      styleValue().Render(clampShown("Selected: " + selectedDirPath(), limit)),
      styleMuted().Render(clampShown("Default: " + defaultDir, limit)),
      "",
      styleLabel().Render("Browser"),
      "",
      parentRow(false),
  };
  for (std::string& row : tui::SplitLines(listing(limit))) lines.push_back(std::move(row));
  lines.insert(lines.end(), {
                                "",
                                styleValue().Render(clampShown(statsLine(), limit)),
                                styleMuted().Render(clampShown(previewLine(), limit)),
                                "",
                                styleValue().Render(clampShown(eventStatsLine(), limit)),
                                styleMuted().Render("Press 'e' to refresh event analysis."),
                            });
  addSegmentPreview(lines, eventSegs, limit);
  return renderScrollablePane(lines, w, paneHeight(), analysisScroll(), focused);
}

std::string pathPickerModel::parentRow(bool inBrowserPane) const {
  if (focusOnParentRow()) return styleAccent().Render(">") + styleAccent().Render(" ..");
  const std::string dots = styleDimValue().Render("..");
  return inBrowserPane ? styleAccent().Render(" ") + " " + dots : dots;
}

// While the parent row has the focus no listing row may look highlighted;
// only then is the browser copied to draw it differently.
std::string pathPickerModel::listing(int limit) const {
  if (!focusOnParentRow()) return clampPickerView(picker.View(), limit, picker.Height());
  tui::DirBrowser shown = picker;
  shown.cursorMark = " ";
  shown.styles.cursor = styleDimValue();
  shown.styles.selected = styleDimValue();
  return clampPickerView(shown.View(), limit, picker.Height());
}

}  // namespace vandrel::screens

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

constexpr int kPreviewFolders = 10;
constexpr int kFooterPathCells = 40;
constexpr std::size_t kRefusalRows = 4;

// Every line drawn from names and texts from outside (folder names on a
// card, paths, error texts) with its control characters escaped, so that a
// card cannot retitle or recolour the terminal, then cut to the pane.
std::string clampShown(const std::string& text, int limit) {
  return clampLine(escapeControls(text), limit);
}

// The end of `text` in at most `limit` terminal cells (2 at the least),
// "…" first when it is cut.
std::string clampFront(const std::string& text, int limit) {
  limit = std::max(limit, 2);
  if (tui::StringWidth(text) <= limit) return text;
  std::size_t start = text.size();
  for (std::size_t at = text.size(); at > 0;) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (tui::StringWidth(std::string_view(text).substr(at)) > limit - 1) break;
    start = at;
  }
  return "…" + text.substr(start);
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

std::vector<std::string> pathPickerModel::footer() const {
  // A long path would take the key help's place from the panes.
  const std::string shownDefault = clampFront(escapeControls(defaultDir), kFooterPathCells);
  const std::string keys =
      isTargetPicker()
          ? fmt::format(
                "Keys: Tab switch pane, Enter open, / root, d default ({}), ↑/↓ or PgUp/PgDn "
                "scroll focused pane, Ctrl+S confirm, b back, q/Ctrl+C cancel.",
                shownDefault)
          : fmt::format(
                "Keys: Enter open, / root, d default ({}), e event-analyze, ↑/↓ or PgUp/PgDn "
                "navigate/scroll, Ctrl+S confirm, q/Ctrl+C cancel.",
                shownDefault);
  return footerLines(keys, normalizeScreenWidth(width));
}

std::string pathPickerModel::View() const {
  const int w = normalizeScreenWidth(width);
  std::string body;
  if (isTargetPicker()) {
    const auto [leftWidth, rightWidth] = splitStandardPaneWidths(w);
    body = joinPanes(sourcePane(leftWidth, paneFocus.Is(0)),
                     browserPane(rightWidth, paneFocus.Is(1)), 2);
  } else {
    body = analysisPane(w, true);
  }
  return renderScreenFrame(w, frameIntro(title, subtitle), body, tui::JoinLines(footer()));
}

std::vector<std::string> pathPickerModel::refusalLines() const {
  if (refusal.empty()) return {};
  std::vector<std::string> lines = tui::WrapWords(escapeControls(refusal), lineLimit());
  // Paths in it can be long; its end is cut rather than the listing.
  if (lines.size() > kRefusalRows) {
    lines.resize(kRefusalRows);
    lines.back() = clampLine(lines.back() + " …", lineLimit());
  }
  for (std::string& line : lines) line = styleWarning().Render(line);
  return lines;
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
  const int w = std::max(width, kMinPickerPaneWidth);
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

// "Selected: <dir>". A path too long for the pane keeps its end, which
// tells one directory from another, behind "…".
std::string pathPickerModel::selectedLine(int limit) const {
  constexpr std::string_view kLabel = "Selected: ";
  return std::string(kLabel) +
         clampFront(escapeControls(confirmDir()), limit - static_cast<int>(kLabel.size()));
}

// The folders an import would create under the directory to confirm, in
// `room` lines: as many as fit, then how many more there are.
std::vector<std::string> pathPickerModel::createPreview(int room) const {
  if (sourceBusy) return {"Analyzing source plan..."};
  if (!sourceEvErr.empty()) return {"Unavailable: " + sourceEvErr};
  if (sourceCreateDirs.empty()) return {"No planned directories."};
  const int total = static_cast<int>(sourceCreateDirs.size());
  const int fits = std::min(room, kPreviewFolders + 1);
  const int shown = total <= std::min(fits, kPreviewFolders) ? total : std::max(fits - 1, 0);
  std::vector<std::string> lines;
  for (int i = 0; i < shown; ++i)
    lines.push_back("- " + joinPath(confirmDir(), sourceCreateDirs[i]));
  if (shown < total) lines.push_back(fmt::format("... +{} more", total - shown));
  return lines;
}

// Both panes open alike: the step, the confirm line, what ctrl+s confirms,
// and why the last choice was refused; blank lines between them only in
// the roomy layout.
std::vector<std::string> pathPickerModel::paneHead(std::string_view step, std::string selected,
                                                   const pickerLayout& shape) const {
  std::vector<std::string> lines = {styleLabel().Render(std::string(step))};
  if (!shape.compact) lines.emplace_back();
  lines.push_back(styleAccent().Render("> Confirm [Ctrl+S]"));
  if (!shape.compact) lines.insert(lines.end(), 2, "");
  lines.push_back(std::move(selected));
  if (!plannedDir.empty()) lines.push_back(styleMuted().Render("(will be created)"));
  for (std::string& line : refusalLines()) lines.push_back(std::move(line));
  return lines;
}

std::string pathPickerModel::browserPane(int width, bool focused) const {
  const int w = std::max(width, kMinPickerPaneWidth);
  const int limit = w - 6;
  const pickerLayout shape = layout();
  std::vector<std::string> lines =
      paneHead("Step 2 - Target Directory", styleAccent().Render(selectedLine(limit)), shape);
  auto gap = [&](int count) {
    if (!shape.compact) lines.insert(lines.end(), count, "");
  };
  gap(1);
  lines.push_back(styleLabel().Render("Preview"));
  for (const std::string& line : createPreview(shape.previewLines)) {
    lines.push_back(styleMuted().Render(clampShown(line, limit)));
  }
  gap(1);
  if (!shape.compact) lines.insert(lines.end(), {styleLabel().Render("Browser"), ""});
  lines.push_back(parentRow(true));
  for (std::string& row : tui::SplitLines(listing(limit))) lines.push_back(std::move(row));
  // Exactly as tall as the source pane beside it, so both share their rules.
  lines.resize(static_cast<std::size_t>(paneHeight()));
  return renderPane(tui::JoinLines(lines), w, paneHeight(), focused);
}

std::string pathPickerModel::analysisPane(int width, bool focused) const {
  const int w = std::max(width, kMinPickerPaneWidth);
  const int limit = w - 4;
  const pickerLayout shape = layout();
  std::vector<std::string> lines =
      paneHead("Step 1 - Source Directory", styleValue().Render(selectedLine(limit)), shape);
  auto gap = [&](int count) {
    if (!shape.compact) lines.insert(lines.end(), count, "");
  };
  lines.push_back(styleMuted().Render(clampShown("Default: " + defaultDir, limit)));
  gap(1);
  if (!shape.compact) lines.insert(lines.end(), {styleLabel().Render("Browser"), ""});
  lines.push_back(parentRow(false));
  for (std::string& row : tui::SplitLines(listing(limit))) lines.push_back(std::move(row));
  gap(1);
  lines.push_back(styleValue().Render(clampShown(statsLine(), limit)));
  lines.push_back(styleMuted().Render(clampShown(previewLine(), limit)));
  gap(1);
  lines.push_back(styleValue().Render(clampShown(eventStatsLine(), limit)));
  lines.push_back(styleMuted().Render("Press 'e' to refresh event analysis."));
  addSegmentPreview(lines, eventSegs, limit);
  // All of the pane's rows are lines here: a short terminal needs them.
  std::vector<std::string> shown =
      tui::SplitLines(scrollWindow(lines, analysisScroll(), paneHeight()).window);
  shown.resize(static_cast<std::size_t>(paneHeight()));
  return renderPane(tui::JoinLines(shown), w, paneHeight(), focused);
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

/*
 * Runs a full-screen prompt where the user picks one option by keyboard, with a scrollable summary
 * and, when given, a left pane of earlier steps. runSelectPromptModel hands the model to the
 * terminal program, then turns its final state into a value or an error. In between, Update
 * changes cursors, focus and scroll offsets, and View draws from them. The key handling and the
 * drawing share the helpers for widths, heights and rows, so a layout change made in only one of
 * them would put the scroll limits out of step with the screen.
 */
#include "screens/select_prompt.h"

#include <algorithm>

#include "base/cancel.h"
#include "base/quote.h"
#include "base/text.h"
#include "screens/focus_ring.h"
#include "screens/pane_layout.h"
#include "screens/theme.h"
#include "tui/program.h"
#include "tui/text.h"

namespace vandrel::screens {
namespace {

constexpr int kDefaultWidth = 100;
constexpr int kMinWidth = 60;
constexpr int kMinPaneHeight = 8;
constexpr int kMinTextWidth = 20;
// Rows moved by one page key, whatever the height of the pane.
constexpr int kPageLines = 5;

constexpr std::string_view kTwoPaneKeys =
    "Keys: Tab focus left/right, ↑/↓ navigate, Enter/Ctrl+S confirm (right), PgUp/PgDn scroll "
    "focused pane, b back, q/Ctrl+C cancel.";
constexpr std::string_view kOnePaneKeys =
    "Keys: ↑/↓ select option, Enter confirm, PgUp/PgDn scroll summary, q/Ctrl+C cancel.";

bool isBlank(std::string_view text) {
  return trimSpace(text).empty();
}

// The shown title of an option: any "confirm" tells the key that confirms.
std::string shownTitle(const std::string& title) {
  // Compares without case or outer spaces, so " CONFIRM " matches too. Only the shown text
  // changes; the option's Value is what gets returned.
  return asciiLower(trimSpace(title)) == "confirm" ? "Confirm [Ctrl+S]" : title;
}

// Lines with empty ones added at the end until there are `count`.
std::vector<std::string> padded(std::vector<std::string> lines, int count) {
  while (static_cast<int>(lines.size()) < count) lines.emplace_back();
  // Lists already at or above the count come back whole; nothing is cut.
  return lines;
}

// Capital K and J page, while the lower-case letters belong to moveDelta, so the case of a key
// must be kept.
int scrollDelta(const std::string& key) {
  if (key == "pgup" || key == "K") return -kPageLines;
  if (key == "pgdown" || key == "J") return kPageLines;
  return 0;
}

int moveDelta(const std::string& key) {
  if (key == "up" || key == "k") return -1;
  if (key == "down" || key == "j") return 1;
  return 0;
}

}  // namespace

selectPromptModel newSelectPromptModel(std::string title, std::string subtitle, std::string left,
                                       std::string summary, std::vector<SelectOption> options) {
  selectPromptModel model;
  model.title_ = std::move(title);
  model.subtitle_ = std::move(subtitle);
  model.left_ = std::move(left);
  model.summary_ = std::move(summary);
  model.options_ = std::move(options);
  return model;
}

// Going back is not an error: it comes out as the value kWizardBack, which callers must tell apart
// from the option values. Cancelling is an error tagged with ErrCanceled.
Result<std::string> runSelectPromptModel(selectPromptModel model) {
  auto final = tui::Program(tui::ScreenMode::AltScreen).Run(std::move(model));
  if (!final) return std::unexpected(final.error());
  // Checked before Choice(), because a cancelled prompt has picked nothing.
  if (final->Canceled()) return fail(Error::tagged("selection cancelled", ErrCanceled()));
  return final->Choice();
}

Result<std::string> RunWizardSelectPrompt(std::string title, std::string subtitle, std::string left,
                                          std::string summary, std::vector<SelectOption> options) {
  return runSelectPromptModel(newSelectPromptModel(std::move(title), std::move(subtitle),
                                                   std::move(left), std::move(summary),
                                                   std::move(options)));
}

tui::Cmd selectPromptModel::Update(const tui::Msg& msg) {
  if (const auto* size = msg.as<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    return {};
  }
  if (const auto* key = msg.as<tui::KeyMsg>()) return onKey(key->name);
  return {};
}

// Keys that end the prompt are handled first and return at once; the others fall through to the
// cursor and scroll steps, where a key yields at most one non-zero delta.
tui::Cmd selectPromptModel::onKey(const std::string& key) {
  if (isQuitKey(key)) {
    cancel_ = true;
    return tui::Quit();
  }
  if (key == "b" && hasLeft()) {
    choice_ = kWizardBack;
    return tui::Quit();
  }
  // Needs the focus on the options and at least one of them, which also keeps the index below from
  // reading an empty list.
  if ((key == "enter" || key == "ctrl+s") && !leftFocus_ && !options_.empty()) {
    choice_ = options_[static_cast<std::size_t>(cursor_)].Value;
    return tui::Quit();
  }
  if (key == "tab" && hasLeft()) {
    // Switching is possible only with left text, since otherwise the focus would go to a pane that
    // is not drawn.
    leftFocus_ = !leftFocus_;
    if (leftFocus_) clampLeftCursor();
  }
  if (int delta = moveDelta(key); delta != 0) moveCursor(delta);
  if (int delta = scrollDelta(key); delta != 0) scrollFocused(delta);
  return {};
}

// The heading cursor and the option cursor both wrap around at the ends.
void selectPromptModel::moveCursor(int delta) {
  if (leftFocus_) {
    leftCursor_ += delta;
    clampLeftCursor();
  } else if (!options_.empty()) {
    const int count = static_cast<int>(options_.size());
    // Adding count first keeps the left side of % from going negative: with 4 options, up from 0
    // gives (0 - 1 + 4) % 4 = 3.
    cursor_ = (cursor_ + delta + count) % count;
  }
}

// Paging stops where the focused pane's last row is its last shown row.
void selectPromptModel::scrollFocused(int delta) {
  const int paneHeight = summaryPaneHeight();
  if (leftFocus_) {
    // With 30 rows and a pane height of 15, 12 rows are visible and the last offset is 18. The
    // height less 3 must match the window in renderLeftPane.
    const int last = std::max(0, leftRowCount() - std::max(1, paneHeight - 3));
    leftScroll_ = std::clamp(leftScroll_ + delta, 0, last);
  } else {
    // Counts rows after wrapping, at the width the pane is drawn with; the raw summary lines could
    // be fewer.
    const int lines = static_cast<int>(summaryRows(promptPaneWidth()).size());
    const int last = std::max(0, lines - summaryVisibleLines(paneHeight));
    scroll_ = std::clamp(scroll_ + delta, 0, last);
  }
}

// Wraps and does not stop at the ends: with 3 headings, 3 becomes 0 and -1 becomes 2. Without
// headings the cursor rests at 0.
void selectPromptModel::clampLeftCursor() {
  const int count = static_cast<int>(leftHeadingIndices().size());
  if (count == 0 || leftCursor_ >= count) {
    leftCursor_ = 0;
  } else if (leftCursor_ < 0) {
    leftCursor_ = count - 1;
  }
}

bool selectPromptModel::hasLeft() const {
  return !isBlank(left_);
}

// Uses the same heading test as renderLeftPane, which numbers the headings itself; if the two
// differed, the cursor could point at no heading.
std::vector<int> selectPromptModel::leftHeadingIndices() const {
  std::vector<int> indices;
  const std::vector<std::string> lines = tui::SplitLines(left_);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (isStepHeadingLine(lines[i])) indices.push_back(static_cast<int>(i));
  }
  return indices;
}

// A subtitle wins; otherwise the exact title picks a sentence, so rewording one of these titles
// elsewhere makes the intro fall back to the title itself.
std::string selectPromptModel::wizardIntro() const {
  if (!isBlank(subtitle_)) return subtitle_;
  if (title_ == "Step 3 - Collision Mode") return "Review detected filename collisions";
  if (title_ == "Step 4 - Execute Import") return "Confirm and proceed with import workflow";
  if (title_ == "Step 3 - Preflight Review") return "Validate the planned import before copying";
  return title_;
}

// An unknown width becomes 100, and a terminal of 40 columns is still laid out as 60.
int selectPromptModel::screenWidth() const {
  return std::max(kMinWidth, width_ <= 0 ? kDefaultWidth : width_);
}

int selectPromptModel::summaryPaneHeight() const {
  const int footerRows = static_cast<int>(footer(screenWidth()).size());
  return std::max(kMinPaneHeight, framePaneHeight(height_, footerRows));
}

// The summary lines the prompt pane shows under the title and the options.
int selectPromptModel::summaryVisibleLines(int paneHeight) const {
  // The 2 stands for the blank rows renderPromptPane puts between options and summary. A pane of
  // 20 with 6 option rows leaves 17 - 6 - 2 = 9; at least one row is always given.
  const int visible = std::max(1, paneHeight - 3) - optionRowCount() - 2;
  return visible <= 0 ? 1 : visible;
}

// The rows of the options as the prompt pane draws them.
int selectPromptModel::optionRowCount() const {
  // Same text limit as in renderPromptPane, because long titles wrap and the row count depends on
  // the width.
  return static_cast<int>(optionRows(std::max(kMinTextWidth, promptPaneWidth() - 4)).size());
}

// A focused left pane has two more rows, the hint and the blank one that renderLeftPane puts on
// top.
int selectPromptModel::leftRowCount() const {
  return static_cast<int>(tui::SplitLines(left_).size()) + (leftFocus_ ? 2 : 0);
}

std::string selectPromptModel::View() const {
  const int w = screenWidth();
  const int paneHeight = summaryPaneHeight();
  const std::string keys = tui::JoinLines(footer(w));
  if (!hasLeft()) {
    const std::string body = renderPromptPane(w - 4, paneHeight, title_, true);
    return renderScreenFrame(w, frameIntro(title_, subtitle_), body, keys);
  }
  const auto [leftWidth, rightWidth] = splitStandardPaneWidths(w - 4);
  const std::string body =
      joinPanes(renderLeftPane(leftWidth, paneHeight),
                renderPromptPane(rightWidth, paneHeight, title_, !leftFocus_), 2);
  return renderScreenFrame(w, frameIntro(title_, wizardIntro()), body, keys);
}

std::vector<std::string> selectPromptModel::footer(int width) const {
  return footerLines(hasLeft() ? kTwoPaneKeys : kOnePaneKeys, width);
}

// Repeats the split made in View, so that rows can be counted outside drawing; both must subtract
// the same 4.
int selectPromptModel::promptPaneWidth() const {
  const int w = screenWidth();
  return hasLeft() ? splitStandardPaneWidths(w - 4).second : w - 4;
}

// The summary as the prompt pane shows it: each line escaped (the texts
// carry names from the card and errors from outside) and word-wrapped to
// the pane, so that a count and what it counts stay readable on a narrow
// terminal.
std::vector<std::string> selectPromptModel::summaryRows(int width) const {
  const int limit = std::max(kMinTextWidth, width - 4);
  std::vector<std::string> rows;
  for (const std::string& line : tui::SplitLines(summary_)) {
    for (std::string& row : wrapLine(escapeControls(line), limit)) rows.push_back(std::move(row));
  }
  return rows;
}

std::string selectPromptModel::renderPromptPane(int width, int height, const std::string& title,
                                                bool focused) const {
  const int limit = std::max(kMinTextWidth, width - 4);
  const std::vector<std::string> summary = summaryRows(width);
  const int visible = summaryVisibleLines(height);
  const ScrollWindow window = scrollWindow(summary, scroll_, visible);

  std::vector<std::string> content = {styleLabel().Render(title), ""};
  for (std::string& row : optionRows(limit)) content.push_back(std::move(row));
  content.insert(content.end(), 2, "");
  // Filling up to the visible count keeps the content equally tall even when the summary is short
  // or empty.
  for (std::string& line : padded(tui::SplitLines(window.window), visible)) {
    content.push_back(std::move(line));
  }
  return renderPane(tui::JoinLines(content), width, height, focused);
}

std::vector<std::string> selectPromptModel::optionRows(int width) const {
  // This message takes one row and is counted by optionRowCount like an option, though it cannot
  // be chosen.
  if (options_.empty()) return {styleMuted().Render("No actions available.")};
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < options_.size(); ++i) {
    const SelectOption& option = options_[i];
    const std::string description = clampLine(option.Description, width - 4);
    const bool current = static_cast<int>(i) == cursor_;
    // A title too long for the pane goes on under itself: what a choice
    // does is never cut off.
    std::vector<std::string> titles = tui::WrapWords(shownTitle(option.Title), width - 3);
    // An empty title still gets a row, or the cursor mark would have nowhere to show.
    if (titles.empty()) titles.emplace_back();
    std::string prefix = current ? "> " : "  ";
    for (const std::string& title : titles) {
      rows.push_back(current ? styleAccent().Render(prefix + title) : prefix + title);
      // Only the first row of a title carries the mark; the following ones are indented by the
      // same two columns.
      prefix = "  ";
    }
    if (!isBlank(option.Description)) {
      rows.push_back("   " + (current ? styleAccent().Render(description) : description));
    }
  }
  return rows;
}

std::string selectPromptModel::renderLeftPane(int width, int height) const {
  const int limit = std::max(kMinTextWidth, width - 4);
  std::vector<std::string> rows;
  if (leftFocus_) {
    rows.push_back(styleMuted().Render(clampLine("Focus: step headers", limit)));
    rows.emplace_back();
  }
  // The heading cursor is kept within the headings (clampLeftCursor).
  int ordinal = 0;
  // ordinal counts headings and not lines, to match leftCursor_: a cursor of 1 marks the second
  // heading however many lines lie between.
  for (const std::string& line : tui::SplitLines(left_)) {
    if (!isStepHeadingLine(line)) {
      rows.push_back(styleValue().Render(clampLine(escapeControls(line), limit)));
      continue;
    }
    // Two columns are kept back for the mark or the indent in front of the heading.
    const std::string heading = clampLine(escapeControls(line), limit - 2);
    const bool current = leftFocus_ && ordinal == leftCursor_;
    ++ordinal;
    rows.push_back(current ? "> " + styleAccent().Render(heading)
                           : "  " + styleLabel().Render(heading));
  }
  const ScrollWindow window = scrollWindow(rows, leftScroll_, std::max(1, height - 3));
  return renderPane(styleLabel().Render("Confirmed") + "\n\n" + window.window, width, height,
                    leftFocus_);
}

}  // namespace vandrel::screens

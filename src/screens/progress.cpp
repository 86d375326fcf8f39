/*
 * Turns a copy engine's event queue into a live terminal screen with a bar, counts, speed and,
 * when given, a second pane of text. Init starts one wait on the queue; its result comes back
 * through Update as a message, onEvent stores the figures, and only then is the next wait issued.
 * The views derive each frame from the stored counters through percentDone and statusLines. Scroll
 * limits come from clampScrolls, which measures rows with the same helpers that draw the panes, so
 * measuring and drawing must change together.
 */
#include "screens/progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/format_bytes.h"
#include "base/format_duration.h"
#include "base/quote.h"
#include "base/text.h"
#include "screens/pane_layout.h"
#include "screens/theme.h"
#include "tui/text.h"

namespace vandrel::screens {
namespace {

constexpr std::string_view kBarFrom = "#5A56E0";
constexpr std::string_view kBarTo = "#EE6FF8";
constexpr int kDefaultWidth = 120;
constexpr int kDefaultHeight = 30;
constexpr int kMinTextWidth = 20;

// Width and height stay 0 until the first size message, yet a frame may be drawn before it:
// orDefault(0, 120) gives 120, orDefault(80, 120) gives 80.
int orDefault(int value, int fallback) {
  return value <= 0 ? fallback : value;
}

}  // namespace

ProgressModel::ProgressModel() : spin_(workingSpinner()), bar_(kBarFrom, kBarTo) {}

ProgressModel NewProgressModel(std::shared_ptr<transfer::ProgressQueue> events, int total,
                               std::string left, std::string subtitle, std::int64_t totalBytes) {
  ProgressModel model;
  model.events_ = std::move(events);
  model.total_ = total;
  model.totalBytes_ = totalBytes;
  model.left_ = std::move(left);
  model.subtitle_ = std::move(subtitle);
  // Position 0 is the left pane and 1 the right; scrollFocused and both pane renderers test these
  // same numbers.
  model.focus_ = NewFocusRing(2);
  model.focus_.Focus(1);
  return model;
}

tui::Cmd ProgressModel::Init() const {
  return tui::Batch({spin_.Tick(), waitForEvent()});
}

// Exactly one of these is outstanding at a time, so events arrive in order
// and the engine waits while the queue is full.
tui::Cmd ProgressModel::waitForEvent() const {
  // The lambda holds its own shared_ptr and not the model, so the queue stays alive while
  // receive() blocks, whatever happens to the model meanwhile.
  return [events = events_]() -> tui::Msg {
    if (auto event = events->receive()) return eventMsg{std::move(*event)};
    return doneMsg{};
  };
}

tui::Cmd ProgressModel::Update(const tui::Msg& msg) {
  if (const auto* size = msg.as<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    // An 80-column window gives a bar of 70; 25 columns give 20, from the floor, and not 15.
    bar_.SetWidth(std::max(kMinTextWidth, width_ - 10));
    return {};
  }
  if (const auto* event = msg.as<eventMsg>()) return onEvent(event->event);
  // No new wait is issued here, which ends the chain. canceled_ is left alone, so the caller can
  // tell this end from the one in onKey.
  if (msg.as<doneMsg>()) {
    finished_ = true;
    return tui::Quit();
  }
  if (msg.as<tui::SpinnerTickMsg>()) {
    // No word from the engine is a stall, and the speed must show it.
    if (totalBytes_ > 0 && !readingBack_) rate_.add(TransferRate::Clock::now(), copiedBytes_);
    return spin_.Update(msg);
  }
  if (msg.as<tui::ProgressFrameMsg>()) return bar_.Update(msg);
  if (const auto* key = msg.as<tui::KeyMsg>()) return onKey(key->name);
  return {};
}

// Every kind of event, even one no branch handles, must reach the final Batch: without its
// waitForEvent the queue would not be read again and the screen would stop following the copy.
tui::Cmd ProgressModel::onEvent(const transfer::ProgressEvent& event) {
  // Byte figures are taken from an event of any kind; one without a total leaves the earlier
  // figures standing.
  if (event.TotalBytes > 0) countBytes(event);
  if (event.Kind == transfer::kDayStart) {
    current_ = event.Day;
    // The old segment belongs to the previous day, so the line shows "-" until an event names a
    // new one.
    segment_.clear();
  } else if (event.Kind == transfer::kSegmentStart) {
    if (!event.Segment.empty()) segment_ = event.Segment;
  } else if (event.Kind == transfer::kFileDone) {
    done_ = event.Done;
    total_ = event.Total;
    if (!event.Segment.empty()) segment_ = event.Segment;
  } else if (event.Kind == transfer::kWarning) {
    // The warning counts even when it has no text; the status line then keeps the previous
    // message.
    ++warnings_;
    if (!event.Segment.empty()) segment_ = event.Segment;
    if (!event.Message.empty()) last_ = event.Message;
  } else if (event.Kind == transfer::kDone) {
    done_ = event.Done;
    total_ = event.Total;
  } else if (event.Kind == transfer::kReadBackStart) {
    // Nothing resets this flag: from here percentDone measures the read-back counts, so the bar
    // starts over.
    readingBack_ = true;
    readBackTotal_ = event.Total;
  } else if (event.Kind == transfer::kFileReadBack) {
    readBack_ = event.Done;
  }
  return tui::Batch({spin_.Tick(), bar_.SetPercent(percentDone()), waitForEvent()});
}

tui::Cmd ProgressModel::onKey(const std::string& key) {
  if (isCancelKey(key)) {
    finished_ = true;
    canceled_ = true;
    return tui::Quit();
  }
  if (!hasLeftText()) return {};
  // Focus moves before the scrolling, so a delta always goes to the pane that is focused after the
  // key.
  if (key == "tab") focus_.Next();
  scrollFocused(paneScrollDelta(key));
  clampScrolls();
  return {};
}

// Holds only the lower bound of 0; the offset may run past the end until clampScrolls, called next
// in onKey, pulls it back.
void ProgressModel::scrollFocused(int delta) {
  int& scroll = focus_.Is(0) ? leftScroll_ : rightScroll_;
  scroll = std::max(0, scroll + delta);
}

// Keeps each offset at or below its row count less the visible rows: 40 left lines with 12 visible
// allow at most 28. When everything fits, the limit is 0.
void ProgressModel::clampScrolls() {
  if (!hasLeftText()) {
    leftScroll_ = rightScroll_ = 0;
    return;
  }
  const int visible = progressContentHeight();
  const int leftLines = static_cast<int>(tui::SplitLines(left_).size());
  // The spinner and the bar above the status lines.
  const int rightWidth = splitStandardPaneWidths(orDefault(width_, kDefaultWidth)).second;
  const int rightLines = 2 + static_cast<int>(statusRows(rightWidth).size());
  leftScroll_ = std::clamp(leftScroll_, 0, std::max(0, leftLines - visible));
  rightScroll_ = std::clamp(rightScroll_, 0, std::max(0, rightLines - visible));
}

bool ProgressModel::hasLeftText() const {
  return !trimSpace(left_).empty();
}

// Has to agree with the visible height computed in twoPaneView, or scrolling would stop too early
// or too late.
int ProgressModel::progressContentHeight() const {
  return std::max(1, paneHeight() - 3);
}

// The bar follows the bytes of the copy (the files until the engine tells
// the bytes), then the reading back of the copies.
double ProgressModel::percentDone() const {
  // The cast comes before the division, which would otherwise be an integer one: 512 of 2048 bytes
  // gives 0.25, not 0.
  if (!readingBack_ && totalBytes_ > 0) return static_cast<double>(bytes_) / totalBytes_;
  const auto [done, total] =
      readingBack_ ? std::pair(readBack_, readBackTotal_) : std::pair(done_, total_);
  // Nothing planned or not yet told counts as 0, which also avoids dividing by zero.
  if (total <= 0) return 0;
  return static_cast<double>(done) / total;
}

// Two counters with separate uses: bytes_ moves the bar and sets what remains, while copiedBytes_
// feeds the speed.
void ProgressModel::countBytes(const transfer::ProgressEvent& event) {
  bytes_ = event.Bytes;
  copiedBytes_ = event.CopiedBytes;
  totalBytes_ = event.TotalBytes;
  rate_.add(TransferRate::Clock::now(), copiedBytes_);
}

std::string ProgressModel::workingLine() const {
  if (finished_) return "Done";
  return fmt::format("{} {}", spin_.View(), readingBack_ ? "Reading back copies" : "Working");
}

std::string ProgressModel::progressLine() const {
  return fmt::format("Progress: {}/{}", done_, total_);
}

std::string ProgressModel::readBackLine() const {
  return fmt::format("Read back: {}/{}", readBack_, readBackTotal_);
}

// "Copied: 1.20 GiB of 5.60 GiB · 85.00 MiB/s · 0:52 left", the speed once
// it can be told and the time left once it is steady.
std::string ProgressModel::bytesLine() const {
  std::string line = fmt::format("Copied: {} of {}", formatBytes(bytes_), formatBytes(totalBytes_));
  if (auto speed = rate_.bytesPerSecond()) {
    line += fmt::format(" · {}/s", formatBytes(static_cast<std::int64_t>(*speed)));
  }
  // With 1000 bytes planned and 400 done, the estimate is asked for 600. It is left out when the
  // rate has no answer or the screen has finished.
  if (auto left = rate_.timeLeft(totalBytes_ - bytes_); left && !finished_) {
    line += fmt::format(" · {} left", formatDuration(*left));
  }
  return line;
}

// Below the spinner and the bar: the counts, the bytes once they are known,
// the read-back once it began, the folders, the warnings and the last
// warning's text.
std::vector<std::string> ProgressModel::statusLines() const {
  // Gives four to seven lines depending on state, so callers must measure the result and not
  // assume a height.
  std::vector<std::string> lines = {progressLine()};
  if (totalBytes_ > 0) lines.push_back(bytesLine());
  if (readingBack_) lines.push_back(readBackLine());
  for (std::string line : {dayLine(), segmentLine(), warningsLine()}) lines.push_back(line);
  if (!last_.empty()) lines.push_back(statusLine());
  return lines;
}

std::string ProgressModel::dayLine() const {
  return "Current day: " + (current_.empty() ? std::string("-") : escapeControls(current_));
}

std::string ProgressModel::segmentLine() const {
  return "Current segment: " + (segment_.empty() ? std::string("-") : escapeControls(segment_));
}

std::string ProgressModel::warningsLine() const {
  if (warnings_ == 0) return "Warnings: 0";
  return "Warnings: " + styleWarning().Render(std::to_string(warnings_));
}

std::string ProgressModel::statusLine() const {
  return "Status: " + escapeControls(last_);
}

std::string ProgressModel::View() const {
  if (!left_.empty()) return twoPaneView();
  std::vector<std::string> lines = {
      styleTitle().Render("Vandrel Apply"),
      workingLine(),
      bar_.ViewAs(percentDone()),
  };
  // The range-for keeps the returned vector alive for the whole loop, so moving its strings out is
  // valid.
  for (std::string& line : statusLines()) lines.push_back(std::move(line));
  return tui::JoinLines(lines) + "\n";
}

std::string ProgressModel::twoPaneView() const {
  const int w = orDefault(width_, kDefaultWidth);
  const auto [leftWidth, rightWidth] = splitStandardPaneWidths(w);
  const int height = paneHeight();
  const int visible = std::max(1, height - 3);
  const std::string body =
      joinPanes(leftPane(leftWidth, height, visible), rightPane(rightWidth, height, visible), 2);
  return renderScreenFrame(w, frameIntro(stepTitle_, subtitle_), body, tui::JoinLines(footer(w)));
}

std::string ProgressModel::leftPane(int width, int height, int visible) const {
  const int limit = std::max(kMinTextWidth, width - 4);
  const tui::Style heading = focus_.Is(0) ? styleAccent() : styleLabel();
  std::vector<std::string> styled;
  // Each source line becomes exactly one row, cut and not wrapped; clampScrolls relies on this
  // when it counts the lines of left_.
  for (const std::string& line : tui::SplitLines(left_)) {
    // Escaping can lengthen a line, so the cut comes after it. The heading test below uses the raw
    // line, which neither step has altered.
    const std::string clamped = clampLine(escapeControls(line), limit);
    styled.push_back(isStepHeadingLine(line) ? heading.Render(clamped)
                                             : styleValue().Render(clamped));
  }
  return renderPane(scrollWindow(styled, leftScroll_, visible).window, width, height, focus_.Is(0));
}

std::string ProgressModel::rightPane(int width, int height, int visible) const {
  const int limit = std::max(kMinTextWidth, width - 4);
  // A copy is resized because this method is const and bar_ keeps the width for the single column.
  // A pane 60 wide gives a limit of 56 and a bar of 54.
  tui::ProgressBar bar = bar_;
  bar.SetWidth(limit - 2);
  // These two rows scroll with the status rows and are the 2 that clampScrolls adds.
  std::vector<std::string> status = {clampLine(workingLine(), limit), bar.ViewAs(percentDone())};
  for (std::string& row : statusRows(width)) status.push_back(std::move(row));
  // The title stays outside the scroll window, so it remains in place while the rows below move.
  const std::string content = styleLabel().Render(clampLine(stepTitle_, limit)) + "\n\n" +
                              scrollWindow(status, rightScroll_, visible).window;
  return renderPane(content, width, height, focus_.Is(1));
}

// The status lines as the right pane shows them: wrapped, so that the
// speed, the time left and the folders stay readable on 80 columns.
std::vector<std::string> ProgressModel::statusRows(int width) const {
  // Takes the pane's width, not the text limit, and subtracts the 4 itself; the limit must match
  // the one in rightPane.
  const int limit = std::max(kMinTextWidth, width - 4);
  std::vector<std::string> rows;
  for (const std::string& line : statusLines()) {
    for (std::string& row : wrapLine(line, limit)) rows.push_back(std::move(row));
  }
  return rows;
}

// The footer is built just to count its rows, since their number can depend on the width and each
// one takes height from the panes.
int ProgressModel::paneHeight() const {
  const int footerRows = static_cast<int>(footer(orDefault(width_, kDefaultWidth)).size());
  return framePaneHeight(orDefault(height_, kDefaultHeight), footerRows);
}

std::vector<std::string> ProgressModel::footer(int width) const {
  const std::string keys =
      hasLeftText() ? fmt::format(
                          "Focus: {} pane | Keys: Tab switch pane, ↑/↓ or PgUp/PgDn scroll focused "
                          "pane, Ctrl+C cancel.",
                          focus_.Is(0) ? "left" : "right")
                    : std::string("Keys: Ctrl+C cancel.");
  return footerLines(keys, width);
}

}  // namespace vandrel::screens

/*
 * Tests the progress screen by handing messages to its model and comparing the rendered text with
 * what is expected. Events reach a model in two ways: feed() passes them straight to Update and
 * drops the returned commands, while drive() runs those commands as the runtime would, so the
 * model reads the queue itself. viewLines() and statusOf() take the single column apart by row
 * index, and screenRows() does so for the two panes, so a change in the row order shifts the
 * indices used throughout. The fixture gives each test its own queue and sets the plain colour
 * profile; tests of colours switch it before rendering.
 */
#include "screens/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "tui/color.h"
#include "tui/text.h"

namespace vandrel::screens {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using transfer::ProgressEvent;
using transfer::ProgressQueue;
using tui::Cmd;
using tui::Msg;
using Lines = std::vector<std::string>;

const std::string kDay = "2024-06-01_zermatt";
const std::string kSeg = "2024-06-01_0912-1347_zermatt";
const std::string kSeg2 = "2024-06-01_1530-1610_riffelalp";

// The message is the last parameter here but second in the braces, where ProgressEvent expects it.
// Byte counts are not set, so a test that needs them assigns them afterwards.
ProgressEvent event(std::string kind, std::string day, std::string segment, int done, int total,
                    std::string message = "") {
  return {std::move(kind), std::move(message), std::move(day), std::move(segment), done, total};
}

// Runs what a command asks for, here and now, with the program already
// ended: timers deliver nothing, immediate steps and queue reads do.
std::vector<Msg> runNow(const Cmd& cmd) {
  // A Quit command adds nothing to this list. Callers that care about it ask quits() about the
  // same command.
  std::vector<Msg> out;
  if (cmd.kind() == Cmd::Kind::Batch) {
    for (const Cmd& inner : cmd.batch()) {
      // A batch may hold further batches; the recursion flattens them and keeps their order.
      for (Msg& m : runNow(inner)) out.push_back(std::move(m));
    }
  } else if (cmd.kind() == Cmd::Kind::Run) {
    std::stop_source ended;
    // Stop is requested before the command runs, so one that waits on the token does not hold up
    // the test. What it then returns may be empty, and is dropped.
    ended.request_stop();
    if (Msg m = cmd.run(ended.get_token()); !m.empty()) out.push_back(std::move(m));
  }
  return out;
}

// Looks through nested batches too, since a model may ask to quit alongside other commands.
bool quits(const Cmd& cmd) {
  if (cmd.kind() == Cmd::Kind::Quit) return true;
  return cmd.kind() == Cmd::Kind::Batch && std::ranges::any_of(cmd.batch(), quits);
}

// An event and the end of the queue both come out of a queue read, so counting these two message
// types counts the reads a step has started.
bool fromQueue(const Msg& m) {
  return m.as<eventMsg>() != nullptr || m.as<doneMsg>() != nullptr;
}

// Plays the runtime: feeds every message the model's commands produce back
// into Update until it quits. Checks that no step leaves more than one read
// of the queue outstanding.
void drive(ProgressModel& model) {
  std::deque<Msg> pending;
  // Runs the command at once, puts its messages behind those already waiting, and tells whether it
  // asked to quit. Appending at the back keeps the events in the order they were read.
  auto schedule = [&](const Cmd& cmd) {
    const std::vector<Msg> msgs = runNow(cmd);
    // With two reads running side by side, the runtime could hand their events to Update in the
    // wrong order.
    EXPECT_LE(std::ranges::count_if(msgs, fromQueue), 1);
    pending.insert(pending.end(), msgs.begin(), msgs.end());
    return quits(cmd);
  };
  bool quit = schedule(model.Init());
  // Also stops when no message is left. A model that forgets to ask for the next event therefore
  // fails the check below instead of hanging the test.
  while (!quit && !pending.empty()) {
    const Msg next = pending.front();
    pending.pop_front();
    quit = schedule(model.Update(next));
  }
  EXPECT_TRUE(quit) << "the screen should end once the queue is closed";
}

class Progress : public ::testing::Test {
 protected:
  // The profile outlives a single test, so it is set again each time; otherwise a test that chose
  // Ansi256 would colour the text of the next one.
  void SetUp() override { tui::SetColorProfile(tui::ColorProfile::Plain); }

  // The empty left text selects the single column. Text of blanks only does not: it gives two
  // panes.
  ProgressModel single(int total) { return NewProgressModel(queue, total, "", "Copying"); }

  // Shared with the model: the test sends and closes through this pointer, and the model reads
  // from the same queue.
  std::shared_ptr<ProgressQueue> queue = std::make_shared<ProgressQueue>(64);
};

// Takes a string, not a char, because the bar and rule characters are several bytes long in UTF-8.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

Lines viewLines(const ProgressModel& model) {
  Lines lines = tui::SplitLines(model.View());
  // The closing newline leaves an empty last entry after the split; it is checked and removed, so
  // the last entry is then the last visible row.
  EXPECT_EQ(lines.back(), "") << "the single column ends with a newline";
  lines.pop_back();
  return lines;
}

// The text lines of the single column, without the bar.
Lines statusOf(const ProgressModel& model) {
  Lines lines = viewLines(model);
  // Row 0 is the title, row 1 the spinner or "Done", row 2 the bar; the text lines follow from row
  // 3.
  lines.erase(lines.begin() + 2);
  return lines;
}

void feed(ProgressModel& model, const std::vector<ProgressEvent>& events) {
  for (const ProgressEvent& e : events) model.Update(eventMsg{e});
}

TEST_F(Progress, CountsComeOnlyFromFileDoneAndDone) {
  struct Case {
    std::string name;
    std::vector<ProgressEvent> events;
    Lines want;  // progress, day, segment, warnings, status lines
  };
  // The day line changes only on day_start: file_done and warning carry kDay too, yet it stays
  // "-". An empty segment in a later segment_start or warning keeps the one shown, and a warning
  // without text keeps the last status. The zeros of day_start must not replace the planned total,
  // so 0/5 stays.
  const std::vector<Case> cases = {
      {"nothing yet", {}, {"Progress: 0/5", "Current day: -", "Current segment: -", "Warnings: 0"}},
      {"a day start carries zeros and clears the segment",
       {event("segment_start", kDay, kSeg, 0, 5), event("day_start", kDay, "", 0, 0)},
       {"Progress: 0/5", "Current day: " + kDay, "Current segment: -", "Warnings: 0"}},
      {"file done moves the count and names the segment",
       {event("day_start", kDay, "", 0, 0), event("file_done", kDay, kSeg, 1, 5),
        event("segment_start", kDay, "", 1, 5)},
       {"Progress: 1/5", "Current day: " + kDay, "Current segment: " + kSeg, "Warnings: 0"}},
      {"each warning counts; the status keeps the last text",
       {event("file_done", kDay, kSeg, 1, 5),
        event("warning", kDay, kSeg2, 1, 5, "copy failed: IMG_0002.JPG"),
        event("warning", kDay, "", 1, 5, "target size mismatch: IMG_0003.JPG"),
        event("warning", kDay, kSeg2, 1, 5)},
       {"Progress: 1/5", "Current day: -", "Current segment: " + kSeg2, "Warnings: 3",
        "Status: target size mismatch: IMG_0003.JPG"}},
      {"done reports the processed count, not the total",
       {event("file_done", kDay, kSeg, 4, 5), event("done", "", "", 3, 5)},
       {"Progress: 3/5", "Current day: -", "Current segment: " + kSeg, "Warnings: 0"}},
      {"unknown kinds change nothing",
       {event("paused", kDay, kSeg, 2, 9, "?")},
       {"Progress: 0/5", "Current day: -", "Current segment: -", "Warnings: 0"}},
  };
  for (const auto& c : cases) {
    ProgressModel model = single(5);
    feed(model, c.events);
    // These two rows are the same for each case, as no case ends the screen, not even the one with
    // a done event.
    Lines want = {"Vandrel Apply", "⣾  Working"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(statusOf(model), want) << c.name;
  }
}

TEST_F(Progress, BarShowsTheExactFractionOfThePlannedFiles) {
  ProgressModel model = single(4);
  model.Update(tui::WindowSizeMsg{30, 10});
  // Renders anew on each call, so it shows the state after the latest message.
  const auto bar = [&] { return viewLines(model)[2]; };
  EXPECT_EQ(bar(), repeat("░", 20)) << "a narrow window still gets a bar of 20";
  // 1 of 4 files fills 5 of the 20 cells.
  feed(model, {event("file_done", kDay, kSeg, 1, 4)});
  EXPECT_EQ(bar(), repeat("█", 5) + repeat("░", 15));
  // The warning does not move the count, so 2 of 4 files fill 10 cells.
  feed(model, {event("warning", kDay, kSeg, 1, 4, "copy failed: a.jpg"),
               event("file_done", kDay, kSeg, 2, 4), event("done", "", "", 2, 4)});
  EXPECT_EQ(bar(), repeat("█", 10) + repeat("░", 10)) << "after a warning the bar ends below full";

  model.Update(tui::WindowSizeMsg{80, 24});
  EXPECT_EQ(tui::StringWidth(bar()), 70);

  // With a total of 0 there is no fraction to form. This model has had no window size either, so
  // its bar has the default width.
  ProgressModel empty = single(0);
  EXPECT_EQ(tui::StringWidth(viewLines(empty)[2]), tui::ProgressBar::kDefaultWidth);
  feed(empty, {event("done", "", "", 0, 0)});
  EXPECT_THAT(viewLines(empty)[2], Not(HasSubstr("█"))) << "no planned files: the bar stays empty";
}

// After the copy the copies are read back from the disk: the screen says
// so, counts them on a line of its own and the bar starts again for it.
TEST_F(Progress, TheReadBackHasItsOwnLineAndBar) {
  ProgressModel model = single(4);
  model.Update(tui::WindowSizeMsg{30, 10});
  // The copy count stays at 4/4 while the bar turns to the read back, where 2 of 4 fill 10 of 20
  // cells. Warnings from this phase go into the same count and status line, and their empty
  // segment leaves the old one in place.
  feed(model, {event("file_done", kDay, kSeg, 4, 4), event("done", "", "", 4, 4),
               event("read_back_start", "", "", 0, 4), event("file_read_back", "", "", 1, 4),
               event("warning", "", "", 1, 4, "content mismatch: IMG_0002.JPG"),
               event("file_read_back", "", "", 2, 4)});
  const Lines lines = viewLines(model);
  EXPECT_EQ(lines[1], "⣾  Reading back copies");
  EXPECT_EQ(lines[2], repeat("█", 10) + repeat("░", 10));
  EXPECT_EQ(Lines(lines.begin() + 3, lines.end()),
            (Lines{"Progress: 4/4", "Read back: 2/4", "Current day: -", "Current segment: " + kSeg,
                   "Warnings: 1", "Status: content mismatch: IMG_0002.JPG"}));
}

// Once the engine tells the bytes, the bar follows them (a card of a few
// large videos would otherwise stand still), and a line tells them.
TEST_F(Progress, TheBarFollowsTheBytesOnceTheyAreKnown) {
  ProgressModel model = single(4);
  model.Update(tui::WindowSizeMsg{30, 10});
  ProgressEvent bytes = event("bytes", "", "", 1, 4);
  // 3 << 20 bytes are 3 MiB, of a total of 4 MiB: three quarters, or 15 of 20 cells. The file
  // count alone would fill only 5.
  bytes.Bytes = 3 << 20;
  bytes.CopiedBytes = 3 << 20;
  bytes.TotalBytes = 4 << 20;
  feed(model, {event("file_done", kDay, kSeg, 1, 4), bytes});
  const Lines lines = viewLines(model);
  EXPECT_EQ(lines[2], repeat("█", 15) + repeat("░", 5)) << "3 of 4 MiB, though 1 of 4 files";
  EXPECT_EQ(lines[3], "Progress: 1/4");
  EXPECT_EQ(lines[4], "Copied: 3.00 MiB of 4.00 MiB") << "one sample tells no speed yet";
}

TEST_F(Progress, ColoursTheSpinnerAndAWarningCount) {
  tui::SetColorProfile(tui::ColorProfile::Ansi256);
  ProgressModel model = single(2);
  feed(model, {event("warning", kDay, kSeg, 0, 2, "copy failed: a.jpg")});
  const Lines lines = viewLines(model);
  EXPECT_EQ(lines[0], "\x1b[1;38;5;86mVandrel Apply\x1b[0m");
  // The colour covers the spinner frame and the one space after it; the second space and the word
  // come after the reset.
  EXPECT_EQ(lines[1], "\x1b[38;5;69m⣾ \x1b[0m Working");
  // Only the number is coloured, not its label.
  EXPECT_EQ(lines[6], "Warnings: \x1b[38;5;214m1\x1b[0m");
  EXPECT_EQ(lines[7], "Status: copy failed: a.jpg");
}

TEST_F(Progress, ReadsTheQueueInOrderAndEndsWhenItIsClosed) {
  ProgressModel model = single(2);
  for (const ProgressEvent& e :
       {event("day_start", kDay, "", 0, 0), event("segment_start", kDay, kSeg, 0, 2),
        event("file_done", kDay, kSeg, 1, 2), event("file_done", kDay, kSeg, 2, 2),
        event("done", "", "", 2, 2)}) {
    queue->send(e);
  }
  // Closed before anything is read: the five waiting events must still come out first, and only
  // then the end of the queue.
  queue->close();
  drive(model);
  EXPECT_FALSE(model.Canceled());
  EXPECT_EQ(statusOf(model),
            (Lines{"Vandrel Apply", "Done", "Progress: 2/2", "Current day: " + kDay,
                   "Current segment: " + kSeg, "Warnings: 0"}));
}

TEST_F(Progress, TheDoneEventAloneDoesNotEndTheScreen) {
  ProgressModel model = single(1);
  // After "done" the engine may still report the read back, so only doneMsg, the end of the queue,
  // ends the screen.
  EXPECT_FALSE(quits(model.Update(eventMsg{event("done", "", "", 1, 1)})));
  EXPECT_EQ(viewLines(model)[1], "⣾  Working");
  EXPECT_TRUE(quits(model.Update(doneMsg{})));
  EXPECT_EQ(viewLines(model)[1], "Done");
}

// A stray letter must not stop a copy: "q" does nothing here.
TEST_F(Progress, OnlyCtrlCAndCtrlDEndTheSingleColumn) {
  for (const char* cancel : {"ctrl+c", "ctrl+d"}) {
    SCOPED_TRACE(cancel);
    ProgressModel model = single(3);
    feed(model, {event("file_done", kDay, kSeg, 1, 3)});
    const std::string before = model.View();
    for (const char* key : {"tab", "down", "j", "pgdown", "J", "up", "q", "esc", "ctrl+s"}) {
      // An empty command shows that the key started nothing, and the unchanged view that it moved
      // nothing.
      EXPECT_FALSE(model.Update(tui::KeyMsg{key})) << key;
      EXPECT_EQ(model.View(), before) << key;
    }
    EXPECT_TRUE(quits(model.Update(tui::KeyMsg{cancel})));
    // Canceled() tells the two endings apart, since the screen reads "Done" in both.
    EXPECT_TRUE(model.Canceled());
    EXPECT_EQ(viewLines(model)[1], "Done");
  }
}

// A left text of `n` lines "line 0" … "line n-1".
std::string leftText(int n) {
  Lines lines;
  for (int i = 0; i < n; ++i) lines.push_back("line " + std::to_string(i));
  return tui::JoinLines(lines);
}

// The rows of the screen without colours and without trailing blanks.
Lines screenRows(const ProgressModel& model) {
  Lines rows = tui::SplitLines(tui::StripAnsi(model.View()));
  // For a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

std::string footerFor(const std::string& pane) {
  return "Focus: " + pane +
         " pane | Keys: Tab switch pane, ↑/↓ or PgUp/PgDn scroll focused pane, Ctrl+C cancel.";
}

TEST_F(Progress, TwoPanesScrollTheFocusedPaneWithinItsLines) {
  ProgressModel model = NewProgressModel(queue, 4, leftText(40), "Copying planned files");
  model.Update(tui::WindowSizeMsg{120, 30});
  // These presses go to the right pane, whose few lines all fit, so neither pane moves.
  for (int i = 0; i < 30; ++i) model.Update(tui::KeyMsg{"down"});
  EXPECT_EQ(screenRows(model)[3], " line 0") << "the right pane has the focus first";
  EXPECT_EQ(screenRows(model).back(), footerFor("right"));

  model.Update(tui::KeyMsg{"tab"});
  for (int i = 0; i < 30; ++i) model.Update(tui::KeyMsg{"down"});
  Lines rows = screenRows(model);
  // Pane height 24: 21 lines of 40 fit, so the scroll stops at 19.
  EXPECT_EQ(rows[3], " line 19");
  EXPECT_EQ(rows[23], " line 39");
  EXPECT_EQ(rows.back(), footerFor("left"));

  for (const char* key : {"K", "up", "k", "pgup"}) model.Update(tui::KeyMsg{key});
  EXPECT_EQ(screenRows(model)[3], " line 7");
  for (int i = 0; i < 3; ++i) model.Update(tui::KeyMsg{"pgup"});
  EXPECT_EQ(screenRows(model)[3], " line 0");

  model.Update(tui::KeyMsg{"tab"});
  feed(model, {event("warning", kDay, kSeg, 0, 4, "copy failed: a.jpg")});
  // The seven lines stand in rows 5 to 11: spinner, bar, progress, day, segment, warnings, status.
  for (int i = 0; i < 5; ++i) model.Update(tui::KeyMsg{"J"});
  rows = screenRows(model);
  EXPECT_THAT(rows[5], HasSubstr("⣾  Working")) << "all seven status lines fit: no scrolling";
  EXPECT_THAT(rows[11], HasSubstr("Status: copy failed: a.jpg"));
}

TEST_F(Progress, TwoPaneLayoutBeforeAndAfterTheWindowSize) {
  // No window size has arrived yet, so the model lays itself out for 120 x 30.
  ProgressModel model = NewProgressModel(queue, 4, "Step 1 - Source\nsome value", "Copying now");
  feed(model, {event("file_done", kDay, kSeg, 2, 4)});
  Lines rows = screenRows(model);
  EXPECT_EQ(rows[0], "Copying now") << "the subtitle heads the screen";
  EXPECT_EQ(rows[1], "");
  ASSERT_EQ(rows.size(), 2u + 26u + 1u) << "120 x 30: panes of 24 lines between two rules";
  // Two panes of 59 and a gap of 2 make up the 120 columns.
  EXPECT_EQ(rows[2], repeat("─", 59) + "  " + repeat("─", 59));
  EXPECT_EQ(rows[3], " Step 1 - Source");
  EXPECT_EQ(rows[4], " some value");
  // The left pane and the gap, 59 + 2 columns, lie before the right pane's text.
  const std::string rightStart(61, ' ');
  // The bar in the next row has 53 cells; half of that is 26.5, shown as 27 full and 26 empty.
  EXPECT_EQ(rows[5], rightStart + " ⣾  Working");
  // A bar of 59 − 4 − 2 cells, half full.
  EXPECT_EQ(rows[6], rightStart + " " + repeat("█", 27) + repeat("░", 26));
  EXPECT_EQ(rows[7], rightStart + " Progress: 2/4");
  EXPECT_EQ(rows.back(), footerFor("right"));

  model.Update(tui::WindowSizeMsg{40, 12});
  // Split without screenRows(), because the trailing blanks count towards the width measured here:
  // 30 + 2 + 30.
  rows = tui::SplitLines(model.View());
  EXPECT_EQ(tui::StringWidth(rows[2]), 62) << "narrow windows keep panes of 30";
  EXPECT_EQ(rows.size(), 2u + 10u + 3u)
      << "panes never shorter than 8 lines, the key help wrapped onto three";
  EXPECT_THAT(rows.back(), ::testing::EndsWith("Ctrl+C cancel."));
}

TEST_F(Progress, BlankLeftTextGivesTwoPanesWithoutScrolling) {
  ProgressModel model = NewProgressModel(queue, 1, "   ", "Copying");
  const std::string before = model.View();
  // With nothing to scroll, the footer offers neither Tab nor the scroll keys.
  EXPECT_EQ(tui::SplitLines(before).back(), "Keys: Ctrl+C cancel.");
  for (const char* key : {"tab", "down", "J"}) {
    EXPECT_FALSE(model.Update(tui::KeyMsg{key}));
    EXPECT_EQ(model.View(), before) << key;
  }
  EXPECT_TRUE(quits(model.Update(tui::KeyMsg{"ctrl+d"})));
  EXPECT_TRUE(model.Canceled());
}

TEST_F(Progress, StepHeadingsTakeTheColourOfTheFocusedPane) {
  tui::SetColorProfile(tui::ColorProfile::Ansi256);
  ProgressModel model = NewProgressModel(queue, 1, "  Step 2 - Target\nStep\n/mnt/x", "Copying");
  const std::string label = "\x1b[1;38;5;86m  Step 2 - Target\x1b[0m";
  const std::string accent = "\x1b[1;38;5;212m  Step 2 - Target\x1b[0m";
  const std::string value = "\x1b[38;5;250mStep\x1b[0m";
  // The right pane has the focus at first, so the heading on the left has the label colour until
  // Tab moves the focus there.
  EXPECT_THAT(model.View(), HasSubstr(label));
  EXPECT_THAT(model.View(), HasSubstr(value)) << "\"Step\" alone is no heading";
  model.Update(tui::KeyMsg{"tab"});
  EXPECT_THAT(model.View(), HasSubstr(accent));
  EXPECT_THAT(model.View(), Not(HasSubstr(label)));
}

TEST_F(Progress, LongLinesStayInsideTheirPanes) {
  const std::string longDay(80, 'd');
  ProgressModel model = NewProgressModel(queue, 1, std::string(80, 'x'), "Copying");
  model.Update(tui::WindowSizeMsg{100, 30});
  feed(model, {event("day_start", longDay, "", 0, 0)});
  const std::string view = tui::StripAnsi(model.View());
  // Panes of 49 and 49: 45 characters each at most. The summary on the
  // left is cut; a status line wraps, so all of the folder's name is read.
  EXPECT_THAT(view, HasSubstr(" " + std::string(44, 'x') + "… "));
  EXPECT_THAT(view, HasSubstr(" Current day: "));
  // The name of 80 letters does not fit beside its label, so it starts on a row of its own and
  // breaks into 45 and 35.
  EXPECT_THAT(view, HasSubstr(" " + std::string(45, 'd') + " "));
  EXPECT_THAT(view, HasSubstr(" " + std::string(35, 'd') + " "));
  for (const std::string& row : tui::SplitLines(view)) EXPECT_LE(tui::StringWidth(row), 100);
}

// Folder names and warnings carry names from the card; a name must not clear
// the screen, set the window title or start a line of its own.
TEST_F(Progress, ShowsControlCharactersFromOutsideEscaped) {
  // Holds a clear-screen sequence, a window title sequence ended by a bell, and a line break.
  const std::string hostile = "IMG\x1b[2J\x1b]0;pwned\x07\nforged.JPG";
  const std::string shown = R"(IMG\x1b[2J\x1b]0;pwned\a\nforged.JPG)";
  // The local variable hides the fixture's method of the same name, hence the this->.
  ProgressModel single = this->single(2);
  feed(single, {event("day_start", "day\x1b[31m", "", 0, 0),
                event("warning", "day", "seg\r", 0, 2, "copy failed: " + hostile)});
  // Comparing the full list also proves that the line break in the name added no row.
  EXPECT_EQ(statusOf(single),
            (Lines{"Vandrel Apply", "⣾  Working", "Progress: 0/2", R"(Current day: day\x1b[31m)",
                   R"(Current segment: seg\r)", "Warnings: 1", "Status: copy failed: " + shown}));

  // The left text has lines of its own: each is shown escaped.
  ProgressModel twoPanes =
      NewProgressModel(queue, 2, "Source: /card/\x1b]0;pwned\x07\nTarget: /x\x1b[2J", "Copying");
  // Wide enough that the panes neither cut nor wrap the texts searched for below.
  twoPanes.Update(tui::WindowSizeMsg{200, 30});
  feed(twoPanes, {event("warning", "day", "seg", 0, 2, hostile)});
  // Taken as it is: screenRows() strips escape sequences and would hide the very bytes looked for.
  const std::string view = twoPanes.View();
  EXPECT_THAT(view, Not(HasSubstr("\x1b"))) << "plain profile: no escape byte at all";
  EXPECT_THAT(view, HasSubstr(R"( Source: /card/\x1b]0;pwned\a )"));
  EXPECT_THAT(view, HasSubstr(R"( Target: /x\x1b[2J )"));
  EXPECT_THAT(view, HasSubstr("Status: " + shown));
}

}  // namespace
}  // namespace vandrel::screens

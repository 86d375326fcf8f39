/*
 * Drives pathPickerModel without a terminal or worker threads, on a small tree of real
 * directories. Messages go straight into Update, the commands it returns are run on the spot, and
 * their results are fed back until none are left. Tests about late or outdated answers skip that
 * loop: they keep a command, run it later and hand over its messages themselves. Other tests write
 * model fields directly to reach a state quickly, then check the drawn text or the computed
 * heights.
 */
#include "screens/path_picker.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "testing/card_builder.h"
#include "testing/scratch_dir.h"
#include "tui/color.h"
#include "tui/text.h"

namespace vandrel::screens {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tui::Cmd;
using tui::KeyMsg;
using tui::Msg;
using tui::WindowSizeMsg;

// The line for a folder that has no preview yet. Tests compare with it to tell a cached preview
// from none.
const std::string kPrompt = "Events: press 'e' to analyze current directory";

// An output stream creates no directories, so the parents are made first. The default size of one
// byte enters the size sums below.
void writeFile(const std::string& path, std::size_t size = 1) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << std::string(size, 'x');
}

// A token of a screen that has ended: loads then stop at once, so a test
// can jump to "/" without counting the whole file system.
std::stop_token ended() {
  // Static, so all callers share one stop state. Asking it to stop again on a later call changes
  // nothing.
  static std::stop_source source;
  source.request_stop();
  return source.get_token();
}

// Runs a command's work here and now, as the runtime's workers would.
std::vector<Msg> runNow(const Cmd& cmd, std::stop_token token = {}) {
  std::vector<Msg> out;
  // Batches can nest, so their parts are run recursively and their messages keep the order of the
  // commands. A Quit command yields no message here, which is why quits looks for it separately.
  if (cmd.kind() == Cmd::Kind::Batch) {
    for (const Cmd& inner : cmd.batch()) {
      for (Msg& m : runNow(inner, token)) out.push_back(std::move(m));
    }
  } else if (cmd.kind() == Cmd::Kind::Run) {
    // A command may finish without anything to say; such an empty message is dropped and never
    // reaches Update.
    if (Msg m = cmd.run(token); !m.empty()) out.push_back(std::move(m));
  }
  return out;
}

// Only inspects the command and runs none of its work, so it can be asked before settle.
bool quits(const Cmd& cmd) {
  if (cmd.kind() == Cmd::Kind::Quit) return true;
  return cmd.kind() == Cmd::Kind::Batch && std::ranges::any_of(cmd.batch(), quits);
}

// Plays the runtime: feeds every message the commands produce back into
// Update until nothing is left.
void settle(pathPickerModel& m, Cmd cmd, std::stop_token token = {}) {
  // First in, first out: a message is handled before those that its own handling produces. The
  // loop ends only when Update stops returning commands that yield messages.
  std::deque<Msg> pending;
  for (Msg& msg : runNow(cmd, token)) pending.push_back(std::move(msg));
  while (!pending.empty()) {
    Msg next = std::move(pending.front());
    pending.pop_front();
    for (Msg& msg : runNow(m.Update(next), token)) pending.push_back(std::move(msg));
  }
}

template <typename T>
std::vector<T> messagesOf(const Cmd& cmd, std::stop_token token = {}) {
  // The work of the whole command runs on each call, including loads whose messages are of another
  // type and get thrown away. Calling this twice on one command therefore does the work twice.
  std::vector<T> out;
  for (const Msg& m : runNow(cmd, token)) {
    if (const T* t = m.as<T>()) out.push_back(*t);
  }
  return out;
}

// Sends a key and lets its work finish; tells whether the screen ended.
bool press(pathPickerModel& m, const std::string& key, std::stop_token token = {}) {
  Cmd cmd = m.Update(KeyMsg{key});
  // Has to be read before settle, because the command is moved away there.
  const bool quit = quits(cmd);
  settle(m, std::move(cmd), token);
  return quit;
}

void resize(pathPickerModel& m, int width, int height) {
  settle(m, m.Update(WindowSizeMsg{width, height}));
}

// Both panes of the target picker between the same two rules, and the
// whole screen within the terminal's rows (one kept free).
void expectPanesAligned(const pathPickerModel& m, int rows) {
  const std::vector<std::string> lines = tui::SplitLines(tui::StripAnsi(m.View()));
  ASSERT_EQ(static_cast<int>(lines.size()), rows - 1) << m.View();
  // Each pane has a rule above and one below. Side by side they share a row, so two rows starting
  // with a rule are expected; a third or a missing one means that the panes differ in height.
  std::vector<std::size_t> rules;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("─")) rules.push_back(i);
  }
  ASSERT_EQ(rules.size(), 2u) << m.View();
  // The two spaces are the gap between the panes: the left rule ends and the right one starts in
  // the same row.
  for (std::size_t row : rules) EXPECT_THAT(lines[row], HasSubstr("─  ─")) << row;
  EXPECT_EQ(static_cast<int>(rules[1] - rules[0] - 1), m.paneHeight());
}

// Gives each test its own scratch tree and a plain colour profile, so drawn text can be compared
// without escape codes.
class PathPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    tui::SetColorProfile(tui::ColorProfile::Plain);
    // root: a/ (a1/, a2/, f.txt), b/, c.txt
    fs::create_directories(dir.path("a/a1"));
    fs::create_directories(dir.path("a/a2"));
    fs::create_directories(dir.path("b"));
    writeFile(dir.path("a/f.txt"));
    writeFile(dir.path("c.txt"));
    // Resolving symbolic links can spell the scratch path differently from dir.root(), so paths
    // expected from the model are mostly built from this one.
    root = fs::canonical(dir.root()).string();
  }

  // Returns the model with its first listing and statistics already in. A test that wants to see
  // the loading state has to build the model itself or call Update without settle.
  pathPickerModel source(const std::string& start) {
    pathPickerModel m = newSourcePickerModel("Step 1 - Source Directory", "Pick", start);
    settle(m, m.Init());
    return m;
  }
  // Settling Init also finishes the analysis of the source, so sourceBusy is already false in the
  // returned model.
  pathPickerModel target(const std::string& start, const std::string& src) {
    pathPickerModel m = newTargetPickerModel("Step 2 - Target Directory", "Pick", start, src);
    settle(m, m.Init());
    return m;
  }

  testing::ScratchDir dir;
  std::string root;
};

// ---- statistics and previews -------------------------------------------

TEST_F(PathPicker, StatsCountTheTreeAndPreviewTheFirstSixNamesInByteOrder) {
  // Together with the fixture's a/, b/ and c.txt these make seven direct entries. The preview
  // stops at six, so d.txt is the one left out. In byte order the dot sorts before digits, digits
  // before capitals and capitals before small letters.
  writeFile(dir.path("a/a1/deep.bin"), 1000);
  writeFile(dir.path(".hidden"), 5);
  writeFile(dir.path("Z"), 3);
  writeFile(dir.path("d.txt"), 1);
  fs::create_directory_symlink(dir.path("a"), dir.path("0link"));
  auto [stats, status] = collectDirStats(root);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(stats.dir, root);
  EXPECT_EQ(stats.directEntries, 7);
  // Dot names count; a link to a directory is not one, and is not followed.
  EXPECT_THAT(stats.previewEntries, ElementsAre(".hidden", "0link", "Z", "a/", "b/", "c.txt"));
  EXPECT_EQ(stats.recursiveFiles, 7);  // deep.bin f.txt c.txt d.txt .hidden Z 0link
  // A symbolic link counts with its own size, which is the length of the path it holds. That
  // depends on where the scratch directory lies, so it is measured and not written down.
  const auto linkSize =
      static_cast<std::int64_t>(fs::read_symlink(dir.path("0link")).string().size());
  EXPECT_EQ(stats.recursiveSize, 1000 + 1 + 1 + 1 + 5 + 3 + linkSize);
}

TEST_F(PathPicker, StatsOfAnEmptyOrUnreadableDirectory) {
  fs::create_directories(dir.path("empty"));
  auto [empty, ok] = collectDirStats(dir.path("empty"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(empty.directEntries + empty.recursiveFiles + empty.recursiveSize, 0);
  EXPECT_THAT(empty.previewEntries, IsEmpty());

  // A failed collection still names the directory it was asked for and leaves the counts at zero,
  // so a caller can tell which request failed.
  auto [missing, failed] = collectDirStats(dir.path("gone"));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().text(), HasSubstr("gone"));
  EXPECT_EQ(missing.dir, dir.path("gone"));
  EXPECT_EQ(missing.directEntries + missing.recursiveFiles, 0);
}

TEST_F(PathPicker, AnUnreadableSubdirectoryOnlyLeavesItsContentsOut) {
  // Permission bits do not stop root, so b/ would be read and the count below would be 3.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  writeFile(dir.path("b/secret"), 10);
  fs::permissions(dir.path("b"), fs::perms::none);
  auto [stats, status] = collectDirStats(root);
  // Given back before any expectation runs, so that the scratch tree can be removed whatever the
  // outcome.
  fs::permissions(dir.path("b"), fs::perms::owner_all);
  EXPECT_TRUE(status);
  // These are a/f.txt and c.txt. The file in b/ is missing from the count, yet the status stays a
  // success.
  EXPECT_EQ(stats.recursiveFiles, 2);
}

// Builds a plan from day folders and segment labels. Each segment gets two files and a folder name
// ending in its index within the day, so {"d1", {"a", "b"}} becomes d1/seg_a0 and d1/seg_b1.
planning::ScanResult planOf(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& days) {
  planning::ScanResult plan;
  for (const auto& [dayFolder, labels] : days) {
    planning::DayPlan day;
    day.FolderName = dayFolder;
    for (const std::string& label : labels) {
      planning::SegmentPlan seg;
      seg.Label = label;
      seg.FolderName = "seg_" + label + std::to_string(day.Segments.size());
      seg.Files = {"x", "y"};
      day.Segments.push_back(seg);
    }
    plan.Days.push_back(day);
  }
  return plan;
}

TEST_F(PathPicker, EventSummaries) {
  const eventAnalysis none = summarizeEventAnalysis({});
  EXPECT_EQ(none.summary, "Events: segments=0 types=0 top[none]");
  EXPECT_THAT(none.segmentNames, IsEmpty());

  const auto two = planOf({{"d1", {"zermatt", "bern", "zermatt"}}});
  EXPECT_EQ(summarizeEventAnalysis(two).summary,
            "Events: segments=3 types=2 top[zermatt=2, bern=1]");

  // Label a occurs twice on d1 and once on d2, which makes 3; b makes 2; the other seven labels
  // occur once each. That is 12 segments of 9 types, and only three labels are listed.
  const auto many =
      planOf({{"d1", {"a", "b", "c", "d", "a", "b"}}, {"d2", {"a", "e", "f", "g", "h", "i"}}});
  const eventAnalysis big = summarizeEventAnalysis(many);
  EXPECT_EQ(big.summary, "Events: segments=12 types=9 top[a=3, b=2, c=1]");
  // The names stop at eight: six from d1 and the first two from d2. The index starts again with
  // each day, hence seg_e1 at the end.
  ASSERT_EQ(big.segmentNames.size(), 8u);
  EXPECT_EQ(big.segmentNames[0], "d1/seg_a0");
  EXPECT_EQ(big.segmentNames[7], "d2/seg_e1");

  EXPECT_THAT(buildTargetCreatePreview(planOf({{"2024-06-01_x", {"a", "b"}}})),
              ElementsAre("2024-06-01_x/seg_a0 (2 files)", "2024-06-01_x/seg_b1 (2 files)"));
}

// A preview plans as the run will, but never asks the web service.
TEST_F(PathPicker, PreviewSettingsAreTheRunsWithoutTheWebService) {
  config::Options run;
  run.Lang = "en";
  run.SegmentGapMinutes = 30;
  run.GeohashPrecision = 5;
  // Confirm and Reimport are switched on here so that the checks below show them being turned off
  // and not merely left at a default.
  run.Confirm = true;
  run.Reimport = true;
  run.GeocodeCache = "/cache.json";
  for (const char* geocoder : {"offline", "none", "nominatim"}) {
    run.Geocoder = geocoder;
    const config::Options o = analysisConfig("/card", run);
    EXPECT_EQ(o.Source, "/card");
    // The source stands in as the target too, because no target is known when a source is
    // previewed.
    EXPECT_EQ(o.Target, "/card");
    EXPECT_EQ(o.Lang, "en");
    EXPECT_EQ(o.SegmentGapMinutes, 30);
    EXPECT_EQ(o.GeohashPrecision, 5);
    EXPECT_FALSE(o.Confirm);
    EXPECT_FALSE(o.Reimport);
    // Only "offline" is passed on. Both "none" and "nominatim" end up as "none", which keeps the
    // web service out of a preview.
    EXPECT_EQ(o.Geocoder, std::string(geocoder) == "offline" ? "offline" : "none") << geocoder;
    EXPECT_EQ(o.GeocodeCache, "/cache.json");
    EXPECT_EQ(o.CollisionMode, "");
  }
}

// ---- starting, confirming, leaving ---------------------------------------

TEST_F(PathPicker, StartsInTheWorkingDirectoryWhenTheStartIsNoDirectory) {
  const std::string cwd = fs::current_path().string();
  // A source given that is not there is said, not silently replaced.
  const std::vector<std::pair<std::string, std::string>> starts = {
      {"", ""},
      {dir.path("gone"), "source \"" + dir.path("gone") + "\" does not exist; showing " + cwd},
      {dir.path("c.txt"),
       "source \"" + dir.path("c.txt") + "\" is not a directory; showing " + cwd}};
  for (const auto& [start, refusal] : starts) {
    // Init is not run: the start directory and the refusal are settled in the constructor.
    pathPickerModel m = newSourcePickerModel("t", "s", start);
    EXPECT_EQ(m.selectedDirPath(), cwd) << start;
    EXPECT_EQ(m.defaultDir, cwd);
    EXPECT_EQ(m.refusal, refusal);
  }
  // The start path is normalised: the dot parts are resolved and the trailing slash goes, so later
  // comparisons of paths as text hold.
  EXPECT_EQ(newSourcePickerModel("t", "s", root + "/a/../b/./").selectedDirPath(), root + "/b");
  // A relative source is taken from the working directory and normalised, although it need not
  // exist.
  EXPECT_EQ(newTargetPickerModel("t", "s", "/", "rel/../x").sourceDir, cwd + "/x");
  EXPECT_TRUE(newTargetPickerModel("t", "s", "/", "").isTargetPicker());
}

TEST_F(PathPicker, FirstRequestsOfEachPicker) {
  pathPickerModel src = newSourcePickerModel("t", "s", root);
  const Cmd init = src.Init();
  const auto stats = messagesOf<dirStatsMsg>(init);
  ASSERT_EQ(stats.size(), 1u);
  // Requests are numbered from 1. An answer is accepted only while its number is still the newest.
  EXPECT_EQ(stats[0].token, 1);
  EXPECT_EQ(stats[0].stats.dir, root);
  EXPECT_EQ(messagesOf<tui::DirListingMsg>(init).size(), 1u);

  pathPickerModel tgt = newTargetPickerModel("t", "s", root, root + "/a");
  EXPECT_TRUE(tgt.sourceBusy);
  // Pane 1 is the browser and pane 0 the source, so keys go to the browser at first.
  EXPECT_EQ(tgt.paneFocus.Current(), 1);
  const Cmd tinit = tgt.Init();
  // The target picker sends no statistics request for the browsed folder at the start; its two
  // loads are both about the source.
  EXPECT_THAT(messagesOf<dirStatsMsg>(tinit), IsEmpty());
  ASSERT_EQ(messagesOf<sourceDirStatsMsg>(tinit).size(), 1u);
  EXPECT_EQ(messagesOf<sourceDirStatsMsg>(tinit)[0].stats.dir, root + "/a");
  ASSERT_EQ(messagesOf<sourceEventStatsMsg>(tinit).size(), 1u);
  EXPECT_EQ(messagesOf<sourceEventStatsMsg>(tinit)[0].token, 1);
}

// One key in a given position: what the model does with it.
struct KeyCase {
  std::string name;
  bool targetPicker;
  bool onParentRow;
  bool sourcePaneFocused;
  std::string key;
  // Expected afterwards.
  bool quit;
  std::string dir;  // relative to the scratch root ("" for the root itself)
  // 0 is the parent row and 1 the listing.
  int focus;
  // Defaults to 0, so a case that leaves it out also checks that the source pane did not scroll.
  int leftScroll = 0;
};

TEST_F(PathPicker, KeyStepsInOrder) {
  // The browser starts in a/ on its first entry a1/.
  const std::vector<KeyCase> cases = {
      {"tab does nothing in the source picker", false, false, false, "tab", false, "a", 1},
      {"enter opens the highlighted directory", false, false, false, "enter", false, "a/a1", 1},
      {"up on the first entry moves to the parent row", false, false, false, "up", false, "a", 0},
      {"ctrl+p is an up key too", false, false, false, "ctrl+p", false, "a", 0},
      {"down moves within the listing", false, false, false, "j", false, "a", 1},
      {"down on the parent row goes back to the listing", false, true, false, "down", false, "a",
       1},
      {"enter on the parent row goes up", false, true, false, "enter", false, "", 1},
      {"left goes up through the browser", false, false, false, "left", false, "", 1},
      {"e on the parent row does nothing", false, true, false, "e", false, "a", 0},
      {"/ from the parent row jumps to the root", false, true, false, "/", false, "/", 1},
      {"d jumps to the starting directory", false, false, false, "d", false, "a", 1},
      {"b does nothing in the source picker", false, false, false, "b", false, "a", 1},
      {"ctrl+c cancels from the listing", false, false, false, "ctrl+c", true, "a", 1},
      {"q cancels from the listing", false, false, false, "q", true, "a", 1},
      {"ctrl+s confirms", false, false, false, "ctrl+s", true, "a", 1},
      {"ctrl+d cancels from the parent row", false, true, false, "ctrl+d", true, "a", 0},
      {"b goes back in the target picker", true, false, false, "b", true, "a", 1},
      {"source pane: down scrolls it, not the browser", true, false, true, "down", false, "a", 1,
       1},
      {"source pane: J scrolls by five, bounded", true, false, true, "J", false, "a", 1, 5},
      {"source pane: up stays at 0", true, false, true, "k", false, "a", 1, 0},
      {"source pane: enter still opens", true, false, true, "enter", false, "a/a1", 1},
      {"source pane: ctrl+n moves the browser", true, false, true, "ctrl+n", false, "a", 1},
      {"source pane: ctrl+p on the first entry moves the focus", true, false, true, "ctrl+p", false,
       "a", 0},
      {"source pane: g goes to the browser", true, false, true, "g", false, "a", 1},
      {"source pane: ctrl+c cancels", true, false, true, "ctrl+c", true, "a", 1},
      {"source pane: q cancels", true, false, true, "q", true, "a", 1},
  };
  // A source with segments, so that its pane has 8 lines of which 6 show.
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case, so no key press carries over into the next.
    pathPickerModel m = c.targetPicker ? target(root + "/a", root) : source(root + "/a");
    resize(m, 100, 15);  // paneHeight 9, 6 visible lines
    // Written directly after loading, since the fixture's files give no segments of their own.
    m.sourceSegs = {"d/s1", "d/s2"};
    // The browser starts on its first entry, so a single "up" reaches the parent row.
    if (c.onParentRow) {
      ASSERT_FALSE(press(m, "up"));
    }
    if (c.sourcePaneFocused) m.paneFocus.Focus(0);
    // The stopped token is needed for the cases that jump to "/", where counting would otherwise
    // walk the whole file system.
    EXPECT_EQ(press(m, c.key, ended()), c.quit);
    const std::string want = c.dir == "/" ? "/" : c.dir.empty() ? root : root + "/" + c.dir;
    EXPECT_EQ(m.selectedDirPath(), want);
    EXPECT_EQ(m.focus.Current(), c.focus);
    EXPECT_EQ(m.leftScroll, c.leftScroll);
  }
}

TEST_F(PathPicker, LeavingSetsTheMarksTheRunDecidesBy) {
  pathPickerModel m = source(root + "/a");
  press(m, "ctrl+s");
  // Confirming fills selected and leaves cancel unset. The cancelling keys below do the opposite,
  // so the two outcomes cannot be confused.
  EXPECT_EQ(m.selected, root + "/a");
  EXPECT_FALSE(m.cancel);

  for (const char* key : {"ctrl+c", "ctrl+d", "q"}) {
    SCOPED_TRACE(key);
    pathPickerModel t = target(root, root + "/a");
    press(t, key);
    EXPECT_TRUE(t.cancel);
    EXPECT_TRUE(t.selected.empty());
  }

  pathPickerModel b = target(root, root + "/a");
  // Puts the focus on the source pane, which KeyCase does not combine with "b".
  b.paneFocus.Focus(0);
  press(b, "b");
  EXPECT_TRUE(b.back);
  EXPECT_EQ(ErrPickerBack().text(), "back to source picker");
  // An error with the same text is not equal to this one, so going back has to be recognised by
  // comparing with ErrPickerBack() and never by its message.
  EXPECT_FALSE(Error("back to source picker") == ErrPickerBack());
}

// A target that does not exist yet is what the user asked for: it stays
// what ctrl+s confirms, browsed from its nearest existing parent, until the
// user browses elsewhere; "d" brings it back. A file in its place is no
// target and gives way to the working directory.
TEST_F(PathPicker, AMissingTargetStaysTheTargetToConfirm) {
  // Only b/ exists; albums and 2024 do not. The browser therefore opens in b/ while confirmDir
  // keeps the full path.
  const std::string planned = root + "/b/albums/2024";
  pathPickerModel t = target(planned, root + "/a");
  resize(t, 80, 24);
  EXPECT_EQ(t.selectedDirPath(), root + "/b");
  EXPECT_EQ(t.confirmDir(), planned);
  EXPECT_THAT(t.View(), HasSubstr("(will be created)"));
  EXPECT_THAT(t.View(), HasSubstr("2024"));

  press(t, "/");
  EXPECT_EQ(t.confirmDir(), "/");
  EXPECT_THAT(t.View(), Not(HasSubstr("(will be created)")));
  press(t, "d");
  EXPECT_EQ(t.confirmDir(), planned);
  press(t, "ctrl+s");
  EXPECT_EQ(t.selected, planned);
  EXPECT_FALSE(fs::exists(planned)) << "created by the copy, not by the picker";

  pathPickerModel browsed = target(planned, root + "/a");
  press(browsed, "up");  // b/ is empty: to the parent row, then open it
  press(browsed, "enter");
  EXPECT_EQ(browsed.confirmDir(), root) << "browsing elsewhere leaves the planned target";

  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(target(root + "/c.txt", root + "/a").confirmDir(), cwd);
  EXPECT_EQ(target(root + "/c.txt/albums", root + "/a").confirmDir(), cwd)
      << "nothing can be made under a file";
  EXPECT_EQ(source(root + "/gone").confirmDir(), cwd) << "a source must exist";
}

// A refused directory keeps the picker open with the reason shown, escaped,
// until the user moves; then another choice is confirmed.
TEST_F(PathPicker, ARefusedChoiceIsToldAndTheUserChoosesAgain) {
  const std::string inside = root + "/a/a1";
  // Refuses everything under a/ with a message that holds a raw title sequence, so the one check
  // covers both the refusal and the escaping of its text.
  pickCheck outsideA = [&](const std::string& dir) -> Status {
    if (dir.starts_with(root + "/a")) return fail("target " + dir + " is inside\x1b]0;X\a a");
    return {};
  };
  pathPickerModel t =
      newTargetPickerModel("Step 2 - Target Directory", "Pick", inside, root + "/a", outsideA);
  settle(t, t.Init());
  resize(t, 80, 24);
  // A refused choice must not quit, and selected stays empty so that nothing is taken as
  // confirmed.
  EXPECT_FALSE(press(t, "ctrl+s"));
  EXPECT_TRUE(t.selected.empty());
  const std::string refused = t.View();
  EXPECT_THAT(refused, HasSubstr("is inside"));
  EXPECT_THAT(refused, HasSubstr("\\x1b]0;X\\a"));
  EXPECT_THAT(refused, Not(HasSubstr("\x1b]0;")));
  // The refusal takes up room as well, and the panes must still fit the terminal with it.
  expectPanesAligned(t, 24);

  // Moving clears the message, and "/" passes the check because it does not start with the refused
  // prefix.
  press(t, "/");
  EXPECT_THAT(t.View(), Not(HasSubstr("is inside")));
  EXPECT_TRUE(press(t, "ctrl+s"));
  EXPECT_EQ(t.selected, "/");
}

TEST_F(PathPicker, EnterOnTheParentRowAtTheRootStaysButReloadsStatistics) {
  pathPickerModel m = newSourcePickerModel("t", "s", "/");
  // The stopped token keeps the first load from counting everything below "/".
  settle(m, m.Init(), ended());
  press(m, "up");
  ASSERT_TRUE(m.focusOnParentRow());
  const int before = m.statToken;
  // Update is called without settle, so that loading can be seen before the answer comes in.
  Cmd cmd = m.Update(KeyMsg{"enter"});
  EXPECT_EQ(m.selectedDirPath(), "/");
  // The directory stays the same, yet a new number is handed out, which makes any answer still
  // under way outdated.
  EXPECT_EQ(m.statToken, before + 1);
  EXPECT_TRUE(m.loading);
  const auto stats = messagesOf<dirStatsMsg>(cmd, ended());
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].stats.dir, "/");
}

TEST_F(PathPicker, DReturnsToTheStartAfterGoingToTheRoot) {
  pathPickerModel m = source(root + "/a");
  press(m, "/", ended());
  EXPECT_EQ(m.selectedDirPath(), "/");
  press(m, "d");
  EXPECT_EQ(m.selectedDirPath(), root + "/a");
  // After a jump the highlight is on the first entry of the new listing,
  // not past the end of a shorter one.
  press(m, "G");
  press(m, "/", ended());
  press(m, "d");
  EXPECT_THAT(m.View(), HasSubstr("> a1"));
}

TEST_F(PathPicker, WhileTheParentRowHasFocusNoListingRowIsHighlighted) {
  pathPickerModel m = source(root + "/a");
  resize(m, 100, 40);
  EXPECT_THAT(m.View(), HasSubstr("> a1"));
  press(m, "up");
  const std::string view = m.View();
  EXPECT_THAT(view, HasSubstr("> .."));
  EXPECT_THAT(view, Not(HasSubstr("> a1")));
  EXPECT_THAT(view, HasSubstr("   a1"));
}

// ---- tokens and the event cache ------------------------------------------

TEST_F(PathPicker, StatisticsOfAFolderLeftMeanwhileAreDropped) {
  pathPickerModel m = source(root + "/a");
  ASSERT_FALSE(m.loading);
  ASSERT_EQ(m.stats.dir, root + "/a");
  // Open a1 but hold its statistics back; then go to b before they arrive.
  const Cmd openA1 = m.Update(KeyMsg{"enter"});
  const auto late = messagesOf<dirStatsMsg>(openA1);
  ASSERT_EQ(late.size(), 1u);
  // Only the listing is handed over. The statistics stay in late, as if a worker were still
  // counting.
  for (const auto& listing : messagesOf<tui::DirListingMsg>(openA1)) m.Update(listing);
  EXPECT_TRUE(m.loading);
  EXPECT_EQ(m.statsLine(), "Stats: loading...");
  // The jump asks for statistics under a newer number, so the held answer for a1 no longer
  // matches.
  const Cmd toB = m.Update(KeyMsg{"/"});
  m.Update(late[0]);
  EXPECT_TRUE(m.loading) << "a result for a folder already left";
  // The figures of a/ remain in the model until an accepted answer replaces them; statsLine hides
  // them while loading is set.
  EXPECT_EQ(m.stats.dir, root + "/a");
  // Even a stopped count sends its message, and that message is what ends the loading state.
  for (const auto& msg : messagesOf<dirStatsMsg>(toB, ended())) m.Update(msg);
  EXPECT_FALSE(m.loading);
  EXPECT_EQ(m.stats.dir, "/");
}

TEST_F(PathPicker, UnreadableDirectoryShowsTheErrorInTheStatsLine) {
  pathPickerModel m = source(root);
  // Set on the picker directly, without a key, to reach a directory that does not exist.
  m.picker.SetCurrentDirectory(dir.path("gone"));
  settle(m, m.reloadStatsCmd());
  // Only the start and the closing bracket are compared, since the reason in between is the
  // system's own wording.
  EXPECT_THAT(m.statsLine(), ::testing::StartsWith("Stats: unavailable (open " + dir.path("gone")));
  EXPECT_THAT(m.statsLine(), ::testing::EndsWith(")"));
}

TEST_F(PathPicker, EventPreviewIsCachedPerScreen) {
  pathPickerModel m = source(root + "/a");
  const Cmd first = m.Update(KeyMsg{"e"});
  EXPECT_TRUE(m.eventBusy);
  EXPECT_EQ(m.eventStatsLine(), "Events: analyzing...");
  // Asked again while it runs: a second run; the first one's answer is dropped.
  const Cmd second = m.Update(KeyMsg{"e"});
  // The work of both runs happens here, after both were asked for, so the answers can be delivered
  // in a chosen order.
  const auto firstMsgs = messagesOf<eventStatsMsg>(first);
  const auto secondMsgs = messagesOf<eventStatsMsg>(second);
  ASSERT_EQ(firstMsgs.size(), 1u);
  ASSERT_EQ(secondMsgs.size(), 1u);
  // This answer carries the older number, so it is dropped and the line keeps saying that analysis
  // is running.
  m.Update(firstMsgs[0]);
  EXPECT_TRUE(m.eventBusy);
  m.Update(secondMsgs[0]);
  EXPECT_FALSE(m.eventBusy);
  EXPECT_EQ(m.eventStatsLine(), "Events: segments=0 types=0 top[none]");

  press(m, "enter");  // into a1: the prompt again
  EXPECT_EQ(m.eventStatsLine(), kPrompt);
  press(m, "h");  // back: the cached line, no new run
  EXPECT_EQ(m.eventStatsLine(), "Events: segments=0 types=0 top[none]");
  const int token = m.eventToken;
  // An empty command means that no work was started: the cached preview answers the key. The
  // unchanged number below confirms it.
  EXPECT_FALSE(m.Update(KeyMsg{"e"}));
  EXPECT_EQ(m.eventToken, token);

  // Another screen starts with an empty cache.
  pathPickerModel again = source(root + "/a");
  EXPECT_EQ(again.eventStatsLine(), kPrompt);
}

TEST_F(PathPicker, APreviewThatAnswersAfterTheUserLeftIsNotShownThere) {
  pathPickerModel m = source(root + "/a");
  const Cmd preview = m.Update(KeyMsg{"e"});
  press(m, "enter");  // into a1 while the preview of a still runs
  // The work runs only now, but its message names a/, the folder it was asked for. The model files
  // it in the cache under that name and leaves the line for a1 alone.
  for (const auto& msg : messagesOf<eventStatsMsg>(preview)) m.Update(msg);
  EXPECT_EQ(m.eventStatsLine(), kPrompt);
  press(m, "h");
  EXPECT_EQ(m.eventStatsLine(), "Events: segments=0 types=0 top[none]") << "cached for a";

  // A failure for a folder left is not shown either.
  const Cmd failing = m.Update(KeyMsg{"e"});
  (void)failing;
  // The number is the current one, so only the directory can cause this failure to be ignored.
  // With the directory corrected below, the same message is shown, even over the cached preview
  // for a/.
  eventStatsMsg late{m.eventToken, root + "/b", {}, Error("scan failed")};
  m.Update(late);
  EXPECT_EQ(m.eventErr, "");
  late.dir = m.selectedDirPath();
  m.Update(late);
  EXPECT_EQ(m.eventStatsLine(), "Events: unavailable (scan failed)");
}

TEST_F(PathPicker, SourceLoadsFillTheTargetPickersPanes) {
  // Counts among the files but belongs to no segment: three files, yet two segments of one photo
  // each.
  writeFile(dir.path("card/DCIM/100/notes.txt"));
  testing::ExifSpec exif;
  exif.dateTimeOriginal = testing::exifTime({2024, 6, 1, 9, 12, 0});
  ASSERT_TRUE(testing::writeJpeg(dir.path("card/DCIM/100/IMG_0001.JPG"), exif));
  // Hours after the first photo, so a second segment begins. Neither photo has a position, so both
  // segments share the label no_gps and make one type.
  exif.dateTimeOriginal = testing::exifTime({2024, 6, 1, 15, 0, 0});
  ASSERT_TRUE(testing::writeJpeg(dir.path("card/DCIM/100/IMG_0002.JPG"), exif));

  pathPickerModel m = target(root + "/b", dir.path("card"));
  resize(m, 200, 40);
  EXPECT_FALSE(m.sourceBusy);
  EXPECT_EQ(m.sourceStat.recursiveFiles, 3);
  EXPECT_EQ(m.sourceLine, "Events: segments=2 types=1 top[no_gps=2]");
  ASSERT_EQ(m.sourceCreateDirs.size(), 2u);
  EXPECT_THAT(m.sourceCreateDirs[0], ::testing::EndsWith(" (1 files)"));
  const std::string view = m.View();
  EXPECT_THAT(view, HasSubstr("Stats: entries=1 | files(recursive)=3 | size(recursive)="));
  EXPECT_THAT(view, HasSubstr("- " + root + "/b/2024-06-01"));
  EXPECT_THAT(view, HasSubstr("Segment Preview"));
  // Outdated source results change nothing.
  m.Update(sourceDirStatsMsg{m.sourceTok + 1, {}, Error("stale")});
  EXPECT_EQ(m.sourceErr, "");
}

// Folder names come from the card: none of their control characters may
// reach the terminal (a title change, a colour), wherever a name is shown.
TEST_F(PathPicker, NamesFromTheCardAreShownEscaped) {
  const std::string retitle = "100\x1b]0;PWNED\x07";
  const std::string recolour = "\x1b[31mred";
  fs::create_directories(dir.path("card/" + retitle));
  fs::create_directories(dir.path("card/" + recolour));
  const std::string hostile = root + "/card/" + retitle;

  pathPickerModel picked = source(hostile);
  resize(picked, 200, 40);
  pathPickerModel previewed = source(root + "/card");
  resize(previewed, 200, 40);
  pathPickerModel targeted = target(hostile, root + "/card");
  resize(targeted, 200, 40);
  // The three models show a hostile name in different places: as the selected path, as an entry of
  // the listing and its preview, and as the target.
  for (const pathPickerModel* m : {&picked, &previewed, &targeted}) {
    const std::string view = m->View();
    EXPECT_THAT(view, Not(HasSubstr("\x1b]0;"))) << view;
    EXPECT_THAT(view, Not(HasSubstr("\x07"))) << view;
    EXPECT_THAT(view, Not(HasSubstr("\x1b[31mred"))) << view;
  }
  // Control characters appear as visible text: the escape byte as \x1b and the bell as \a.
  EXPECT_THAT(picked.View(), HasSubstr("Selected: " + root + "/card/100\\x1b]0;PWNED\\a"));
  EXPECT_THAT(previewed.View(), HasSubstr("\\x1b[31mred/"));
}

// ---- heights, scrolling and drawing --------------------------------------

TEST_F(PathPicker, BrowserRowsFollowTheWindowAndThePlannedFolders) {
  // Init is not run, so the source still counts as being analysed and the preview takes a single
  // line.
  pathPickerModel m = newTargetPickerModel("t", "s", root, root + "/a");
  EXPECT_EQ(m.picker.Height(), 6) << "before the first window size";
  resize(m, 120, 40);
  // The browser pane's 12 other lines and one preview line.
  EXPECT_EQ(m.picker.Height(), m.paneHeight() - 12 - 1) << "while the source is analysed";
  expectPanesAligned(m, 40);
  // Uses the current number so that Update accepts it. Twelve folders are more than the ten shown,
  // which adds a line with the count of the rest: 11 lines in all.
  sourceEventStatsMsg done{m.sourceTok, {}, std::vector<std::string>(12, "d/s (1 files)"), {}};
  m.Update(done);
  EXPECT_EQ(m.picker.Height(), m.paneHeight() - 12 - 11);
  expectPanesAligned(m, 40);
  // Too short for the roomy layout: no blank lines, then fewer folders
  // (with a count of the rest) and at least three listing rows.
  for (const int rows : {24, 20}) {
    SCOPED_TRACE(rows);
    resize(m, 80, rows);
    EXPECT_TRUE(m.layout().compact);
    EXPECT_GE(m.picker.Height(), 3);
    // In the compact layout 5 lines of the pane are fixed, and the listing and the folder preview
    // share what is left.
    EXPECT_EQ(m.picker.Height() + m.layout().previewLines, m.paneHeight() - 5);
    EXPECT_THAT(m.View(), HasSubstr("more"));
    expectPanesAligned(m, rows);
  }
}

// Names of wide characters and a path far longer than the terminal: every
// line is cut to its pane in terminal cells, the key help stays short, and
// the panes still share their rules.
TEST_F(PathPicker, WideNamesAndLongPathsKeepThePanesInShape) {
  std::string deep = root + "/b";
  // None of these twelve levels exist, so the path is a planned target and the browser opens in
  // b/. Each name takes 12 cells for 6 characters, which would upset any width counted in
  // characters.
  for (int i = 0; i < 12; ++i) deep += "/写真フォルダ" + std::to_string(i);
  pathPickerModel t = target(deep, root + "/a");
  t.Update(
      sourceEventStatsMsg{t.sourceTok, {}, std::vector<std::string>(3, "日付/区間 (1 files)"), {}});
  for (const auto& [cols, rows] : {std::pair{80, 24}, std::pair{60, 20}, std::pair{120, 40}}) {
    SCOPED_TRACE(fmt::format("{}x{}", cols, rows));
    resize(t, cols, rows);
    // Shortening affects only what is drawn; the path to be confirmed stays whole.
    EXPECT_EQ(t.confirmDir(), deep);
    EXPECT_LE(t.footer().size(), 4u) << "the default path in the key help is shortened";
    expectPanesAligned(t, rows);
    EXPECT_GE(t.picker.Height(), 1);
  }
}

TEST_F(PathPicker, TheSourcePaneScrollStaysInsideItsLines) {
  pathPickerModel m = target(root, root + "/a");
  resize(m, 120, 15);
  m.sourceSegs = {"1", "2", "3", "4", "5"};
  m.paneFocus.Focus(0);
  // Four times five lines would be 20, more than there is to scroll, so the offset has to stop at
  // the bound.
  for (int i = 0; i < 4; ++i) press(m, "J");
  // 6 + preview + 2 + 5 lines, the pane's height less 3 shown.
  EXPECT_EQ(m.leftScroll, 14 - (m.paneHeight() - 3));
  // The new size alone brings the offset back, without a key press.
  resize(m, 120, 40);
  EXPECT_EQ(m.leftScroll, 0) << "a pane that fits shows its first line";
}

// The stats and event lines under the listing stay on a 24-line terminal.
TEST_F(PathPicker, SourcePickerKeepsStatsAndEventsInViewOnSmallTerminals) {
  // A refusal (wrapped on narrow panes) must stay in view with the rest.
  pathPickerModel refused = newSourcePickerModel(
      "Step 1 - Source Directory", "Pick", root + "/a",
      [](const std::string&) -> Status { return fail("source refused for a reason"); });
  settle(refused, refused.Init());
  // The check fails for every directory, so confirming puts the refusal on the screen before the
  // sizes are tried.
  press(refused, "ctrl+s");
  pathPickerModel m = source(root + "/a");
  // Held as pointers, because resize must act on the models themselves. The order matters: 80x50
  // comes last, and the checks of the roomy layout after the loop rely on it.
  for (const auto& [picker, cols, rows] :
       {std::tuple{&m, 80, 24}, std::tuple{&m, 80, 20}, std::tuple{&refused, 60, 20},
        std::tuple{&refused, 80, 24}, std::tuple{&m, 80, 30}, std::tuple{&m, 80, 50}}) {
    SCOPED_TRACE(fmt::format("{}x{}", cols, rows));
    resize(*picker, cols, rows);
    const std::vector<std::string> lines = tui::SplitLines(picker->View());
    EXPECT_EQ(static_cast<int>(lines.size()), rows - 1);
    const std::string view = picker->View();
    // The message may wrap on a narrow pane, so only its last words are looked for.
    if (picker == &refused) {
      EXPECT_THAT(view, HasSubstr("for a reason"));
    }
    // a/ holds a1, a2 and f.txt: three entries, one of them a file.
    EXPECT_THAT(view, HasSubstr("Stats: entries=3 | files(recursive)=1 |"));
    EXPECT_THAT(view, HasSubstr(kPrompt));
    EXPECT_THAT(view, HasSubstr("Press 'e' to refresh event analysis."));
    // What ctrl+s confirms, and every key of the help.
    EXPECT_THAT(view, HasSubstr("Step 1 - Source Directory"));
    EXPECT_THAT(view, HasSubstr("> Confirm [Ctrl+S]"));
    EXPECT_THAT(view, HasSubstr("Selected: " + root + "/a"));
    EXPECT_THAT(lines.back(), ::testing::EndsWith("Ctrl+S confirm, q/Ctrl+C cancel."));
  }
  // The roomy layout: 11 lines above the listing and 6 below it.
  EXPECT_FALSE(m.layout().compact);
  EXPECT_THAT(m.View(), HasSubstr("> a1"));
  EXPECT_EQ(m.picker.Height(), m.paneHeight() - 17);
  EXPECT_THAT(m.View(), HasSubstr("Selected: " + root + "/a"));
}

TEST_F(PathPicker, DrawsAt120ColumnsBeforeTheWindowSizeIsKnown) {
  pathPickerModel m = source(root);
  // Drawn without any window size message, which leaves the width at the 120 columns used for an
  // unknown terminal. Index 2 is the upper rule, after the header and a blank line.
  const std::vector<std::string> lines = tui::SplitLines(m.View());
  EXPECT_EQ(tui::StringWidth(lines[2]), 120);
  // Header, blank, rule, 16 pane lines, rule, the key help on two lines.
  EXPECT_EQ(lines.size(), 2u + 18u + 2u);
  EXPECT_THAT(lines[lines.size() - 2],
              ::testing::StartsWith("Keys: Enter open, / root, d default ("));
  // The key help wraps at a width that depends on the path in it, so its two lines are joined
  // again before the end is compared.
  EXPECT_THAT(lines[lines.size() - 2] + " " + lines.back(),
              ::testing::EndsWith("Ctrl+S confirm, q/Ctrl+C cancel."));
  const pathPickerModel t = target(root, root + "/a");
  EXPECT_EQ(tui::StringWidth(tui::SplitLines(t.View())[2]), 120);
  EXPECT_THAT(t.View(), HasSubstr("Keys: Tab switch pane, Enter open, / root, d default ("));
}

TEST_F(PathPicker, NarrowPanesAndLongPathsAreShortened) {
  const std::string deep = root + "/" + std::string(80, 'x');
  fs::create_directories(deep);
  pathPickerModel m = target(deep, deep);
  // Both panes keep their minimum width although 40 columns cannot hold the two of them.
  resize(m, 40, 40);  // panes of 30 columns
  for (const std::string& line : tui::SplitLines(m.View())) {
    if (line.find("Selected: ") != std::string::npos) {
      std::string shown = tui::StripAnsi(line.substr(line.find("Selected: ")));
      // The pane fills its lines with blanks, which would otherwise count towards the length.
      shown.erase(shown.find_last_not_of(' ') + 1);
      // The label and the ellipsis are included in the 24 characters.
      EXPECT_EQ(tui::VisibleLength(shown, tui::Measure::CodePoints), 24);
      EXPECT_THAT(line, HasSubstr("…"));
    }
  }
  EXPECT_THAT(m.View(), HasSubstr("Stats: entries=0 | files(…"));
}

TEST_F(PathPicker, PlannedFolderPreviewShowsTenAndCountsTheRest) {
  pathPickerModel m = target(root, root + "/a");
  resize(m, 200, 60);
  // Plays a successful analysis with n folders. The number stays current between calls, so each
  // result replaces the one before.
  auto show = [&](int n) {
    m.Update(sourceEventStatsMsg{m.sourceTok, {}, std::vector<std::string>(n, "d/s"), {}});
    return m.View();
  };
  EXPECT_THAT(show(0), HasSubstr("No planned directories."));
  std::string ten = show(10);
  // Counts drawn lines, each of which joins the browsed directory and the planned folder, so the
  // target is part of what is checked.
  EXPECT_EQ(std::ranges::count(tui::SplitLines(ten), true,
                               [&](const std::string& l) {
                                 return l.find("- " + root + "/d/s") != std::string::npos;
                               }),
            10);
  EXPECT_THAT(ten, Not(HasSubstr("more")));
  EXPECT_THAT(show(11), HasSubstr("... +1 more"));
  // An error takes the place of the folders as well as of the event line, so both panes tell of
  // the failure.
  m.Update(sourceEventStatsMsg{m.sourceTok, {}, {}, Error("scan failed")});
  EXPECT_THAT(m.View(), HasSubstr("Unavailable: scan failed"));
  EXPECT_THAT(m.View(), HasSubstr("Events: unavailable (scan failed)"));
}

TEST(ClampPickerView, KeepsRowsAndCutsEachToOneCellLessThanTheWidth) {
  // Width 6 leaves 5 cells, four letters and the ellipsis. Blanks at the end of a row go first,
  // and the fourth row is beyond the height of 3.
  EXPECT_EQ(clampPickerView("abcdefgh   \nxy\t\nz\nw", 6, 3), "abcd…\nxy\nz");
  // Even a width and height of 0 keep one row of one cell.
  EXPECT_EQ(clampPickerView("abc", 0, 0), "…");
  // Escape codes take no cells: width 5 leaves three letters and the ellipsis, and the closing
  // reset is kept so that bold does not run on.
  EXPECT_EQ(clampPickerView("\x1b[1mabcdef\x1b[0m", 5, 1), "\x1b[1mabc…\x1b[0m");
}

}  // namespace
}  // namespace vandrel::screens

// `vandrel run` for real: the wizard in a pseudo-terminal, read through a
// terminal emulator and answered key by key, on cards of real JPEGs that
// the real copy engine copies.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "apply_card.h"
#include "child_process.h"
#include "program_screen.h"
#include "served_album.h"
#include "testing/exfat_card.h"

namespace vandrel::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::PtyScreen;

constexpr int kCols = 150;
constexpr int kRows = 50;
// Every screen is a new program on the alternate screen and the plan is
// built between them; the sanitizers slow all of it down.
constexpr std::chrono::seconds kDeadline(60);

constexpr const char* kDown = "\x1b[B";
constexpr const char* kUp = "\x1b[A";

constexpr const char* kLeave = "Leave all files on SD card";
constexpr const char* kRemove = "Remove verified files copied in this run";
constexpr const char* kRemoveEarlier = "Remove verified files copied in this run or before";

// `vandrel run` on a card, and the screens it shows.
class Wizard {
 public:
  // `runner`, when given, runs the binary (as another user, say).
  explicit Wizard(const std::vector<std::string>& args, int cols = kCols, int rows = kRows,
                  const std::vector<std::string>& runner = {})
      : screen_(cols, rows) {
    std::vector<std::string> argv = runner;
    argv.insert(argv.end(), {VANDREL_BINARY, "run"});
    argv.insert(argv.end(), args.begin(), args.end());
    screen_.Start(argv);
  }

  // Waits until the screen known by `header` is drawn down to its key line.
  ::testing::AssertionResult at(const std::string& header) {
    const bool shown = screen_.WaitFor(
        [&] {
          const std::string text = screen_.Text();
          return text.find(header) != std::string::npos &&
                 text.find("\nKeys: ") != std::string::npos;
        },
        kDeadline);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no screen " << header << " in\n" << screen_.Text();
  }

  // Waits for the screen known by `header`, then presses `keys` there.
  ::testing::AssertionResult answer(const std::string& header, const std::string& keys) {
    return cli::answer(screen_, header, keys, kDeadline);
  }

  // Confirms the pickers as they start, the preflight review and the
  // execute screen, and waits for the clean-up screen after the copy.
  ::testing::AssertionResult throughToCleanUp() {
    if (auto started = startCopy(); !started) return started;
    return cleanUpShown();
  }

  // Confirms the pickers as they start and both reviews; the copy begins.
  ::testing::AssertionResult startCopy() {
    for (const auto& [header, keys] :
         std::vector<std::pair<const char*, const char*>>{{kSourcePicker, kCtrlS},
                                                          {kTargetPicker, kCtrlS},
                                                          {kPreflight, kEnter},
                                                          {kExecute, kEnter}}) {
      if (auto shown = answer(header, keys); !shown) return shown;
    }
    return ::testing::AssertionSuccess();
  }

  // Starts the copy on the execute screen and waits for the clean-up screen.
  ::testing::AssertionResult throughCopy() {
    if (auto shown = answer(kExecute, kEnter); !shown) return shown;
    return cleanUpShown();
  }

  // The clean-up screen, down to the last line of its summary.
  ::testing::AssertionResult cleanUpShown() {
    if (auto shown = at(kCleanUp); !shown) return shown;
    if (screen_.WaitForText("- cleanup eligible: ", kDeadline)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no copy result in\n" << screen_.Text();
  }

  // Waits until the screen shows every one of `texts`.
  ::testing::AssertionResult shows(const std::vector<std::string>& texts) {
    const bool shown = screen_.WaitFor(
        [&] {
          const std::string text = screen_.Text();
          return std::ranges::all_of(
              texts, [&](const std::string& t) { return text.find(t) != std::string::npos; });
        },
        kDeadline);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not all of the texts in\n" << screen_.Text();
  }

  // Waits until the key help, wrapped over lines that may still be drawing,
  // ends with `end`.
  ::testing::AssertionResult keysEndWith(const std::string& end) {
    if (screen_.WaitFor([&] { return keys().ends_with(end); }, kDeadline)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "keys: " << keys();
  }

  // The key help under the screen, its lines joined again.
  std::string keys() const {
    const std::string text = screen_.Text();
    const std::size_t at = text.find("\nKeys: ");
    if (at == std::string::npos) return {};
    std::string help = text.substr(at + 1);
    std::ranges::replace(help, '\n', ' ');
    help.erase(help.find_last_not_of(' ') + 1);
    return help;
  }

  // Waits until the target picker shows `dir` as the one to confirm.
  bool selected(const std::string& dir) {
    return screen_.WaitFor(
        [&] { return screen_.Text().find("Selected: " + dir + "\n") != std::string::npos; },
        kDeadline);
  }

  // Ends the wizard's last screen and returns the exit status, or -1.
  int finish() { return exitStatus(screen_, kDeadline); }

  // Waits until the program has printed `text` after its screens.
  bool printed(const std::string& text) { return screen_.WaitForText(text, kDeadline); }

  PtyScreen& screen() { return screen_; }
  std::string text() const { return screen_.Text(); }

 private:
  PtyScreen screen_;
};

// The card's options with an album root that exists, so that the target
// picker starts there.
std::vector<std::string> withTarget(const ApplyCard& card,
                                    const std::vector<std::string>& more = {}) {
  fs::create_directories(card.target());
  auto args = card.options();
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A folder holding an rclone that waits a second before each real copy, so
// that a test can act while the copy runs; put it first on the PATH.
std::string slowRclone(const ApplyCard& card) {
  const std::string bin = card.dir.path("bin");
  writeScript(bin + "/rclone", "sleep 1\nexec /usr/bin/rclone \"$@\"");
  return bin;
}

// Target file (relative) -> the content of its source, read now.
std::map<std::string, std::string> plannedContents(const ApplyCard& card) {
  std::map<std::string, std::string> contents;
  for (const auto& [target, source] : card.expected()) {
    contents[target] = readFile(card.sourceFile(source));
  }
  return contents;
}

std::map<std::string, std::string> filesIn(const std::string& dir) {
  return testing::albumFiles(dir);
}

TEST(RunScreen, ImportsEverythingAndFreesTheCard) {
  ApplyCard card;
  // Not media: not copied, so its folder is not emptied and stays.
  writeFile(card.sourceFile("DCIM/101CANON/NOTES.TXT"), "kept");
  const auto planned = plannedContents(card);
  Wizard wizard(withTarget(card));
  ASSERT_TRUE(wizard.throughToCleanUp());
  const std::string cleanUp = wizard.text();
  for (const char* line : {"- planned files: 5", "- verified (size match): 5",
                           "- missing targets: 0", "- copied this run: 5",
                           "- skipped existing targets: 0", "- cleanup eligible: 5", kRemove}) {
    EXPECT_THAT(cleanUp, HasSubstr(line));
  }
  EXPECT_THAT(cleanUp, HasSubstr("> " + std::string(kLeave)));
  wizard.screen().Send(kDown);
  ASSERT_TRUE(wizard.screen().WaitForText("> " + std::string(kRemove))) << wizard.text();
  wizard.screen().Send(kEnter);
  ASSERT_EQ(wizard.finish(), 0) << wizard.text();
  EXPECT_TRUE(
      wizard.printed("Cleanup finished: deleted 5 files and 1 empty directories from source.\n"
                     "Left on the card:\n"
                     "- Not imported: 1 file (.txt: 1): 101CANON/NOTES.TXT\n"
                     "Safe to format: no — 1 file stays on the card (see above)\n"
                     "Run finished successfully.\n"
                     "Imported into " +
                     card.target() + ":\n- " + kDay1 + ": 3 files, "))
      << wizard.text();
  EXPECT_TRUE(
      wizard.printed("Already in the target (skipped): 0 files\n"
                     "Deleted from the card: 5 files\n"))
      << wizard.text();
  expectRestored(wizard.screen());

  EXPECT_EQ(filesIn(card.target()), planned);
  EXPECT_EQ(filesIn(card.source()),
            (std::map<std::string, std::string>{{"101CANON/NOTES.TXT", "kept"}}));
  EXPECT_FALSE(fs::exists(card.sourceFile("DCIM/100CANON")));
}

// Back from the target picker: the source picker starts from the source
// chosen before, and the source chosen there is the one imported.
TEST(RunScreen, BackFromTheTargetPickerChoosesTheSourceAgain) {
  ApplyCard card;
  const std::string dcim = fs::absolute(card.source()).string();
  Wizard wizard(withTarget(card));
  ASSERT_TRUE(wizard.at(kSourcePicker));
  ASSERT_TRUE(wizard.screen().WaitForText("> 100CANON", kDeadline)) << wizard.text();
  wizard.screen().Send(kEnter);  // into 100CANON
  ASSERT_TRUE(wizard.screen().WaitForText("Selected: " + dcim + "/100CANON", kDeadline))
      << wizard.text();
  wizard.screen().Send(kCtrlS);
  ASSERT_TRUE(wizard.at(kTargetPicker));
  ASSERT_TRUE(wizard.screen().WaitForText(dcim + "/100CANON\n", kDeadline)) << wizard.text();
  wizard.screen().Send("b");

  ASSERT_TRUE(wizard.at(kSourcePicker));
  ASSERT_TRUE(wizard.screen().WaitForText("Selected: " + dcim + "/100CANON", kDeadline))
      << wizard.text();
  ASSERT_TRUE(wizard.screen().WaitForText("> IMG_0001.JPG", kDeadline)) << wizard.text();
  wizard.screen().Send("h");  // up to DCIM
  ASSERT_TRUE(wizard.screen().WaitForText("Selected: " + dcim + "\n", kDeadline)) << wizard.text();
  wizard.screen().Send(kCtrlS);
  ASSERT_TRUE(wizard.answer(kTargetPicker, kCtrlS));
  ASSERT_TRUE(wizard.at(kPreflight));
  ASSERT_TRUE(wizard.screen().WaitForText("Files: 5", kDeadline)) << wizard.text();
  EXPECT_THAT(wizard.text(), HasSubstr("Source: " + dcim + "\n"));
  wizard.screen().Send(kEnter);
  ASSERT_TRUE(wizard.throughCopy());
  wizard.screen().Send(kEnter);  // leave the files on the card
  EXPECT_EQ(wizard.finish(), 0) << wizard.text();
  EXPECT_TRUE(wizard.printed("Run finished successfully.")) << wizard.text();
  // Every file left there has a copy read back in this run.
  EXPECT_THAT(wizard.text(),
              HasSubstr("Safe to format: yes — every file on the card has a verified copy\n"
                        "Run finished successfully.\n"));
  expectRestored(wizard.screen());
  card.expectAllCopied();
}

// Back from the preflight review opens the target picker (not the source
// picker); back from the execute screen builds the plan again and shows
// the preflight review without the steps confirmed before.
TEST(RunScreen, BackFromTheReviewsRepicksTheTargetOrRebuildsThePlan) {
  ApplyCard card;
  fs::create_directories(card.targetFile("other"));
  const std::string other = fs::absolute(card.targetFile("other")).string();
  Wizard wizard(withTarget(card));
  ASSERT_TRUE(wizard.answer(kSourcePicker, kCtrlS));
  ASSERT_TRUE(wizard.answer(kTargetPicker, kCtrlS));
  ASSERT_TRUE(wizard.answer(kPreflight, "b"));

  ASSERT_TRUE(wizard.at(kTargetPicker));
  EXPECT_THAT(wizard.text(), Not(HasSubstr(kSourcePicker)));
  ASSERT_TRUE(wizard.screen().WaitForText("> other", kDeadline)) << wizard.text();
  wizard.screen().Send(kEnter);  // into other
  ASSERT_TRUE(wizard.screen().WaitForText("Selected: " + other + "\n", kDeadline)) << wizard.text();
  wizard.screen().Send(kCtrlS);

  ASSERT_TRUE(wizard.at(kPreflight));
  ASSERT_TRUE(wizard.screen().WaitForText("Target: " + other + "\n", kDeadline)) << wizard.text();
  wizard.screen().Send(kEnter);
  ASSERT_TRUE(wizard.at(kExecute));
  ASSERT_TRUE(wizard.screen().WaitForText("Confirmed Steps", kDeadline)) << wizard.text();
  wizard.screen().Send("b");

  ASSERT_TRUE(wizard.at(kPreflight));
  ASSERT_TRUE(wizard.screen().WaitForText("Target: " + other + "\n", kDeadline)) << wizard.text();
  EXPECT_THAT(wizard.text(), Not(HasSubstr("Confirmed Steps")));
  wizard.screen().Send(kEnter);
  ASSERT_TRUE(wizard.throughCopy());
  wizard.screen().Send(kEnter);
  EXPECT_EQ(wizard.finish(), 0) << wizard.text();
  EXPECT_TRUE(wizard.printed("Run finished successfully.")) << wizard.text();
  expectRestored(wizard.screen());

  std::map<std::string, std::string> inOther;
  for (const auto& [name, content] : plannedContents(card)) inOther["other/" + name] = content;
  EXPECT_EQ(filesIn(card.target()), inOther);
}

// With collision mode "ask" the collision step decides: "suffix" keeps
// every file; "fail" copies the first of each name, and the verification
// then stops the wizard at the repeated name before any clean-up. Back from
// the execute screen skips the step, since the mode is no longer "ask".
TEST(RunScreen, AskedAboutCollisionsTheAnswerDecides) {
  {
    SCOPED_TRACE("suffix");
    ApplyCard card;
    Wizard wizard(withTarget(card, {"--collision-mode", "ask"}));
    ASSERT_TRUE(wizard.answer(kSourcePicker, kCtrlS));
    ASSERT_TRUE(wizard.answer(kTargetPicker, kCtrlS));
    ASSERT_TRUE(wizard.at(kCollisionStep));
    ASSERT_TRUE(wizard.screen().WaitForText("Detected 1 filename collisions.", kDeadline))
        << wizard.text();
    EXPECT_THAT(wizard.text(), HasSubstr("> Confirm (Suffix Recommended)"));
    wizard.screen().Send(kEnter);
    ASSERT_TRUE(wizard.at(kPreflight));
    ASSERT_TRUE(wizard.screen().WaitForText("- Selected mode: suffix", kDeadline)) << wizard.text();
    EXPECT_THAT(wizard.text(), HasSubstr("Collision mode: suffix"));
    wizard.screen().Send(kEnter);
    ASSERT_TRUE(wizard.throughCopy());
    EXPECT_THAT(wizard.text(), HasSubstr("- copied this run: 5"));
    wizard.screen().Send(kEnter);
    EXPECT_EQ(wizard.finish(), 0) << wizard.text();
    EXPECT_TRUE(wizard.printed("Run finished successfully.")) << wizard.text();
    expectRestored(wizard.screen());
    card.expectAllCopied();
  }
  {
    SCOPED_TRACE("fail");
    ApplyCard card;
    Wizard wizard(withTarget(card, {"--collision-mode", "ask"}));
    ASSERT_TRUE(wizard.answer(kSourcePicker, kCtrlS));
    ASSERT_TRUE(wizard.answer(kTargetPicker, kCtrlS));
    ASSERT_TRUE(wizard.at(kCollisionStep));
    wizard.screen().Send(kDown);
    ASSERT_TRUE(wizard.screen().WaitForText("> Confirm (Fail)", kDeadline)) << wizard.text();
    wizard.screen().Send(kEnter);
    ASSERT_TRUE(wizard.at(kPreflight));
    ASSERT_TRUE(wizard.screen().WaitForText("- Selected mode: fail", kDeadline)) << wizard.text();
    wizard.screen().Send(kEnter);
    ASSERT_TRUE(wizard.answer(kExecute, "b"));
    ASSERT_TRUE(wizard.at(kPreflight));
    ASSERT_TRUE(wizard.screen().WaitForText("Collision mode: fail", kDeadline)) << wizard.text();
    EXPECT_THAT(wizard.text(), Not(HasSubstr("Confirmed Steps")));
    wizard.screen().Send(kEnter);
    ASSERT_TRUE(wizard.answer(kExecute, kEnter));
    EXPECT_EQ(wizard.finish(), 1) << wizard.text();
    EXPECT_TRUE(wizard.printed("Error: filename collision: IMG_0001.JPG")) << wizard.text();
    EXPECT_THAT(wizard.text(), Not(HasSubstr(kLeave)));
    expectRestored(wizard.screen());
    card.expectCopied({kSeg1 + "/IMG_0001.JPG", kSeg1 + "/IMG_0002.JPG", kSeg2 + "/IMG_0003.JPG",
                       kSeg2 + "/MVI_0004.MP4"});
  }
}

// ctrl+d ends the wizard wherever it is asked, with nothing copied.
TEST(RunScreen, CtrlDOnAScreenCancelsTheRun) {
  struct Case {
    std::string name;
    std::vector<std::pair<const char*, const char*>> before;  // screens confirmed first
    const char* screen;                                       // where ctrl+d is pressed
  };
  const std::vector<Case> cases = {
      {"source picker", {}, kSourcePicker},
      {"target picker", {{kSourcePicker, kCtrlS}}, kTargetPicker},
      {"collision step", {{kSourcePicker, kCtrlS}, {kTargetPicker, kCtrlS}}, kCollisionStep},
      {"execute screen",
       {{kSourcePicker, kCtrlS},
        {kTargetPicker, kCtrlS},
        {kCollisionStep, kEnter},
        {kPreflight, kEnter}},
       kExecute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyCard card;
    Wizard wizard(withTarget(card, {"--collision-mode", "ask"}));
    for (const auto& [header, keys] : c.before) ASSERT_TRUE(wizard.answer(header, keys));
    ASSERT_TRUE(wizard.answer(c.screen, kCtrlD));
    EXPECT_EQ(wizard.finish(), 1) << wizard.text();
    EXPECT_TRUE(wizard.printed("Cancelled.\n")) << wizard.text();
    expectRestored(wizard.screen());
    card.expectCopied({});
    EXPECT_EQ(filesIn(card.source()).size(), 5U);
  }
}

// ctrl+d during the copy stops it; what was copied is verified by size and
// shown, but not read back, so nothing may be deleted, and the run ends with
// the cancellation.
TEST(RunScreen, CtrlDDuringTheCopyStillShowsTheCleanUpButDeletesNothing) {
  ApplyCard card;
  ScopedPath path(slowRclone(card));
  const auto sources = filesIn(card.source());
  Wizard wizard(withTarget(card, {"--copier", "rclone"}));
  ASSERT_TRUE(wizard.startCopy());
  ASSERT_TRUE(wizard.screen().WaitForText(kCopying, kDeadline)) << wizard.text();
  ASSERT_TRUE(wizard.screen().WaitForText("Progress: 2/5", kDeadline)) << wizard.text();
  wizard.screen().Send(kCtrlD);

  ASSERT_TRUE(wizard.cleanUpShown());
  const auto copied = card.targetFiles();
  ASSERT_GE(copied.size(), 2U);
  ASSERT_LT(copied.size(), 5U);
  const std::string cleanUp = wizard.text();
  const std::size_t n = copied.size();
  for (const std::string& line :
       {fmt::format("- verified (size match): {}", n), fmt::format("- missing targets: {}", 5 - n),
        std::string("Apply status: finished with copy warnings/errors"),
        std::string("Only verified files are eligible for deletion."),
        fmt::format("- copied this run: {}", n), std::string("- cleanup eligible: 0"),
        "> " + std::string(kLeave)}) {
    EXPECT_THAT(cleanUp, HasSubstr(line));
  }
  EXPECT_THAT(cleanUp, Not(HasSubstr(kRemove)));
  wizard.screen().Send(kEnter);
  EXPECT_EQ(wizard.finish(), 1) << wizard.text();
  EXPECT_TRUE(wizard.printed("Cancelled.\n")) << wizard.text();
  EXPECT_THAT(wizard.text(), Not(HasSubstr("Run finished successfully.")));
  expectRestored(wizard.screen());
  std::vector<std::string> names;
  for (const auto& [name, content] : copied) names.push_back(name);
  card.expectCopied(names);
  EXPECT_EQ(filesIn(card.source()), sources);
}

// SIGTERM during the copy stops it like ctrl+d, but the user is leaving: no
// further screen, the card untouched, and the program ends by the signal.
TEST(RunScreen, TerminationDuringTheCopyEndsTheWizardByTheSignal) {
  ApplyCard card;
  ScopedPath path(slowRclone(card));
  const auto sources = filesIn(card.source());
  Wizard wizard(withTarget(card, {"--copier", "rclone"}));
  ASSERT_TRUE(wizard.startCopy());
  ASSERT_TRUE(wizard.screen().WaitForText("Progress: 1/5", kDeadline)) << wizard.text();
  wizard.screen().Signal(SIGTERM);

  const int status = wizard.screen().WaitForExit(kDeadline);
  ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << wizard.text();
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_THAT(wizard.text(), Not(HasSubstr(kCleanUp)));
  expectRestored(wizard.screen());
  EXPECT_EQ(filesIn(card.source()), sources);
  for (const auto& [name, content] : card.targetFiles()) {
    EXPECT_EQ(name.find(".vandrel-"), std::string::npos) << name;
  }
}

// The pickers allow any pair of folders; an album inside the card is refused
// before anything is planned or copied.
// The refusal is told on the target picker, which stays open; the user
// climbs out of the card and picks the albums folder instead.
TEST(RunScreen, ATargetInsideTheSourceIsRefusedAndChosenAgain) {
  ApplyCard card;
  const std::string inside = card.source() + "/albums";
  fs::create_directories(inside);
  fs::create_directories(card.target());
  auto args = card.options();
  args.insert(args.end(), {"--target", inside});
  Wizard wizard(args);
  ASSERT_TRUE(wizard.answer(kSourcePicker, kCtrlS));
  ASSERT_TRUE(wizard.answer(kTargetPicker, kCtrlS));
  ASSERT_TRUE(wizard.screen().WaitForText("is inside source", kDeadline)) << wizard.text();

  const std::string scratch = fs::path(card.source()).parent_path().string();
  for (const std::string& dir : {card.source(), scratch}) {
    wizard.screen().Send(kUp);
    wizard.screen().Send(kEnter);
    ASSERT_TRUE(wizard.selected(dir)) << wizard.text();
  }
  EXPECT_THAT(wizard.text(), Not(HasSubstr("is inside source"))) << "gone once the user moved";
  ASSERT_TRUE(wizard.screen().WaitForText("  albums", kDeadline)) << wizard.text();
  wizard.screen().Send(kDown);
  wizard.screen().Send(kEnter);
  ASSERT_TRUE(wizard.selected(card.target())) << wizard.text();
  wizard.screen().Send(kCtrlS);
  ASSERT_TRUE(wizard.answer(kPreflight, kEnter));
  ASSERT_TRUE(wizard.throughCopy());
  wizard.screen().Send(kEnter);
  EXPECT_EQ(wizard.finish(), 0) << wizard.text();
  card.expectAllCopied();
  EXPECT_TRUE(fs::is_empty(inside));
  expectRestored(wizard.screen());
}

// A target the user may not write to is refused on the target picker,
// before anything is planned. Root may write anywhere, so as root the
// wizard runs as nobody.
TEST(RunScreen, AnUnwritableTargetIsRefusedOnThePicker) {
  ApplyCard card;
  const std::string locked = card.folderOthersMayNotWrite("locked");
  auto args = card.options();
  args.insert(args.end(), {"--target", locked, "--geocode-cache", ""});
  Wizard wizard(args, kCols, kRows, asOrdinaryUser());
  ASSERT_TRUE(wizard.answer(kSourcePicker, kCtrlS));
  ASSERT_TRUE(wizard.answer(kTargetPicker, kCtrlS));
  ASSERT_TRUE(wizard.screen().WaitForText("is not writable", kDeadline)) << wizard.text();
  EXPECT_THAT(wizard.text(), HasSubstr(kTargetPicker)) << "the picker stays open";
  wizard.screen().Send(kCtrlD);
  EXPECT_EQ(wizard.finish(), 1) << wizard.text();
  EXPECT_TRUE(fs::is_empty(locked));
}

// On a terminal of 80×24 as on one of 120×40 every screen shows its
// heading, what it confirms and its whole key help; the target picker's
// panes share their rules. The album folder does not exist yet: it stays
// the target, and the import goes exactly there.
TEST(RunScreen, EveryScreenFitsSmallAndLargeTerminals) {
  for (const auto& [cols, rows] : {std::pair{80, 24}, std::pair{120, 40}}) {
    SCOPED_TRACE(fmt::format("{}x{}", cols, rows));
    ApplyCard card;
    ASSERT_FALSE(fs::exists(card.target()));
    Wizard wizard(card.options(), cols, rows);
    ASSERT_TRUE(wizard.at(kSourcePicker));
    ASSERT_TRUE(
        wizard.shows({"Step 1 - Source Directory", "> Confirm [Ctrl+S]",
                      "Selected: " + card.source(), "Stats: entries=2", "Events: press 'e'"}));
    EXPECT_EQ(wizard.screen().Row(0), kSourcePicker);
    EXPECT_TRUE(wizard.keysEndWith("Ctrl+S confirm, q/Ctrl+C cancel."));
    wizard.screen().Send(kCtrlS);

    ASSERT_TRUE(wizard.at(kTargetPicker));
    ASSERT_TRUE(wizard.shows({"Step 2 - Target Directory", "> Confirm [Ctrl+S]", "/albums\n",
                              "(will be created)", "2024-06-02_no_gps/"}));
    EXPECT_EQ(wizard.screen().Row(0), kTargetPicker);
    EXPECT_TRUE(wizard.keysEndWith("b back, q/Ctrl+C cancel."));
    std::vector<std::string> rules;
    std::istringstream screenRows(wizard.text());
    for (std::string row; std::getline(screenRows, row);) {
      if (row.starts_with("─")) rules.push_back(row);
    }
    ASSERT_EQ(rules.size(), 2u) << wizard.text();
    for (const std::string& rule : rules) EXPECT_THAT(rule, HasSubstr("─  ─")) << wizard.text();
    wizard.screen().Send(kCtrlS);

    for (const auto& [header, title] : {std::pair{kPreflight, "Step 3 - Preflight Review"},
                                        std::pair{kExecute, "Step 4 - Execute Import"}}) {
      ASSERT_TRUE(wizard.at(header));
      ASSERT_TRUE(wizard.shows({title, "> Confirm [Ctrl+S]"}));
      EXPECT_TRUE(wizard.keysEndWith("b back, q/Ctrl+C cancel."));
      if (header != kExecute) wizard.screen().Send(kEnter);
    }
    // The copy result is below the fold of the clean-up summary here.
    ASSERT_TRUE(wizard.answer(kExecute, kEnter));
    ASSERT_TRUE(wizard.at(kCleanUp));
    ASSERT_TRUE(wizard.shows({"Step 4 - Execute Import", "> " + std::string(kLeave)}));
    EXPECT_TRUE(wizard.keysEndWith("b back, q/Ctrl+C cancel."));
    wizard.screen().Send(kEnter);
    EXPECT_EQ(wizard.finish(), 0) << wizard.text();
    card.expectAllCopied();
  }
}

// A card whose folder and file names carry terminal controls: walked
// through every screen, the names are shown escaped and no control from
// them reaches the terminal.
TEST(RunScreen, NamesFromAHostileCardReachTheTerminalEscaped) {
  ApplyCard card;
  testing::ExifSpec exif;
  exif.dateTimeOriginal = testing::exifTime({2024, 6, 1, 9, 40, 0});
  ASSERT_TRUE(testing::writeJpeg(card.dir.path("DCIM/100\x1b]0;PWNED\x07/IMG\x1b[31mred.JPG"), exif,
                                 {.size = 30000}));
  Wizard wizard(card.options());
  ASSERT_TRUE(wizard.at(kSourcePicker));
  ASSERT_TRUE(wizard.shows({"100\\x1b]0;PWNED\\a/"}));
  wizard.screen().Send("e");
  ASSERT_TRUE(wizard.shows({"Events: segments=2"}));
  ASSERT_TRUE(wizard.startCopy());
  ASSERT_TRUE(wizard.cleanUpShown());
  wizard.screen().Send(kDown);
  wizard.screen().Send(kEnter);
  EXPECT_EQ(wizard.finish(), 0) << wizard.text();
  EXPECT_TRUE(wizard.printed("Cleanup finished: deleted 6 files")) << wizard.text();

  const std::string& output = wizard.screen().Output();
  EXPECT_THAT(output, HasSubstr("\\x1b]0;PWNED")) << "the name was shown";
  EXPECT_THAT(output, Not(HasSubstr("\x1b]0;PWNED")));
  EXPECT_THAT(output, Not(HasSubstr("\x1b[31mred")));
  EXPECT_THAT(output, Not(HasSubstr("PWNED\x07")));
}

// Every target would lie inside it: the whole file system is refused as a
// source on the source picker itself.
TEST(RunScreen, TheRootIsRefusedAsASource) {
  ApplyCard card;
  Wizard wizard({"--source", "/", "--target", card.target(), "--geocoder", "none"});
  ASSERT_TRUE(wizard.answer(kSourcePicker, kCtrlS));
  ASSERT_TRUE(wizard.shows({"source / is the whole file system"}));
  wizard.screen().Send(kCtrlD);
  EXPECT_EQ(wizard.finish(), 1) << wizard.text();
  EXPECT_TRUE(wizard.printed("Cancelled.\n")) << wizard.text();
}

// A card in `dir` with a file but no media, its album folder, and the
// options naming both and the cache file "geocode.json" beside them.
std::vector<std::string> cardWithoutMedia(const testing::ScratchDir& dir) {
  writeFile(dir.path("DCIM/100CANON/NOTES.TXT"), "not media");
  fs::create_directories(dir.path("albums"));
  return {"--source",   dir.path("DCIM"), "--target",        dir.path("albums"),
          "--geocoder", "none",           "--geocode-cache", dir.path("geocode.json")};
}

TEST(RunScreen, ACardWithoutMediaEndsAfterThePickers) {
  testing::ScratchDir dir;
  Wizard wizard(cardWithoutMedia(dir));
  ASSERT_TRUE(wizard.answer(kSourcePicker, kCtrlS));
  ASSERT_TRUE(wizard.answer(kTargetPicker, kCtrlS));
  EXPECT_EQ(wizard.finish(), 0) << wizard.text();
  EXPECT_TRUE(wizard.printed("No media files found. Nothing to copy.")) << wizard.text();
  EXPECT_THAT(wizard.text(), Not(HasSubstr("Run finished successfully.")));
  expectRestored(wizard.screen());
  EXPECT_TRUE(fs::is_empty(dir.path("albums")));
}

// The wizard reads the cache when it plans, after the pickers: a cache path
// that names no file ends it there, before the card is read.
TEST(RunScreen, ACacheThatIsNoFileEndsTheWizardAfterThePickers) {
  testing::ScratchDir dir;
  fs::create_directories(dir.path("geocode.json"));
  Wizard wizard(cardWithoutMedia(dir));
  ASSERT_TRUE(wizard.answer(kSourcePicker, kCtrlS));
  ASSERT_TRUE(wizard.answer(kTargetPicker, kCtrlS));
  EXPECT_EQ(wizard.finish(), 1) << wizard.text();
  EXPECT_TRUE(wizard.printed("geocode cache " + dir.path("geocode.json") +
                             " is a directory, not a regular file"))
      << wizard.text();
  EXPECT_THAT(wizard.text(), Not(HasSubstr("No media files found")));
  expectRestored(wizard.screen());
  EXPECT_TRUE(fs::is_empty(dir.path("geocode.json")));
}

// Chooses to remove the verified files on the clean-up screen shown now.
::testing::AssertionResult chooseRemove(Wizard& wizard, const std::string& label = kRemove) {
  wizard.screen().Send(kDown);
  if (!wizard.screen().WaitForText("> " + label)) {
    return ::testing::AssertionFailure() << "no remove option in\n" << wizard.text();
  }
  wizard.screen().Send(kEnter);
  return ::testing::AssertionSuccess();
}

// Between the read-back and the deletion the clean-up screen may wait for
// hours: a copy changed or replaced meanwhile keeps its source, and folders
// the deletions did not empty stay.
TEST(RunScreen, TheCleanUpDeletesOnlySourcesWhoseCopiesAreStillAsReadBack) {
  ApplyCard card;
  fs::create_directories(card.sourceFile("DCIM/EMPTY"));
  Wizard wizard(withTarget(card));
  ASSERT_TRUE(wizard.throughToCleanUp());
  for (const char* line :
       {"- verified (content match): 5", "- content mismatches: 0", "- cleanup eligible: 5",
        "Warning: the copies are on the same file system as the source."}) {
    EXPECT_THAT(wizard.text(), HasSubstr(line));
  }
  const std::string changed = card.targetFile(kSeg2 + "/IMG_0003.JPG");
  std::string bytes = readFile(changed);
  bytes[bytes.size() / 2] ^= 1;
  writeFile(changed, bytes);  // same size, other bytes
  const std::string replaced = card.targetFile(kSeg1 + "/IMG_0001_2.JPG");
  const std::string same = readFile(replaced);
  fs::remove(replaced);
  writeFile(replaced, same);  // same bytes, but not the file read back

  ASSERT_TRUE(chooseRemove(wizard));
  ASSERT_EQ(wizard.finish(), 0) << wizard.text();
  EXPECT_TRUE(
      wizard.printed("Cleanup finished: deleted 3 files and 1 empty directories from source.\n"))
      << wizard.text();
  EXPECT_TRUE(fs::exists(card.sourceFile("DCIM/101CANON/IMG_0003.JPG")));
  EXPECT_TRUE(fs::exists(card.sourceFile("DCIM/101CANON/IMG_0001.JPG")));
  EXPECT_FALSE(fs::exists(card.sourceFile("DCIM/101CANON/MVI_0004.MP4")));
  EXPECT_FALSE(fs::exists(card.sourceFile("DCIM/100CANON")));
  EXPECT_TRUE(fs::is_directory(card.sourceFile("DCIM/EMPTY")));
}

// A copy that the disk gave back as other bytes (here an rclone that
// changes one byte) is named, its source stays, and the run fails.
TEST(RunScreen, ACopyThatReadsBackWrongKeepsItsSourceAndFailsTheRun) {
  ApplyCard card;
  const std::string bin = card.dir.path("bin");
  writeScript(bin + "/rclone",
              "/usr/bin/rclone \"$@\" || exit\n"
              "case \"$2\" in *IMG_0002.JPG) printf X | dd of=\"$3\" bs=1 seek=100 "
              "conv=notrunc status=none;; esac");
  ScopedPath path(bin);
  Wizard wizard(withTarget(card, {"--copier", "rclone"}));
  ASSERT_TRUE(wizard.throughToCleanUp());
  for (const std::string& line : std::vector<std::string>{
           "- verified (content match): 4", "- content mismatches: 1", "- cleanup eligible: 4",
           "Kept on the card (copy not verified by content):",
           "- " + card.sourceFile("DCIM/100CANON/IMG_0002.JPG")}) {
    EXPECT_THAT(wizard.text(), HasSubstr(line));
  }

  ASSERT_TRUE(chooseRemove(wizard));
  EXPECT_EQ(wizard.finish(), 1) << wizard.text();
  EXPECT_TRUE(
      wizard.printed("1 of 5 copies did not read back as their sources; those sources "
                     "were kept"))
      << wizard.text();
  EXPECT_THAT(wizard.text(), Not(HasSubstr("Run finished successfully.")));
  EXPECT_EQ(
      filesIn(card.source()),
      (std::map<std::string, std::string>{
          {"100CANON/IMG_0002.JPG", readFile(card.sourceFile("DCIM/100CANON/IMG_0002.JPG"))}}));
}

// A sidecar whose copy reads back wrong keeps its photo on the card with
// it; a photo whose sidecar read back intact goes together with it.
TEST(RunScreen, ASidecarThatReadsBackWrongKeepsItsPhotoOnTheCard) {
  ApplyCard card;
  card.sidecar("DCIM/100CANON/IMG_0002.XMP", kSeg1 + "/IMG_0002.XMP");
  card.sidecar("DCIM/101CANON/IMG_0003.WAV", kSeg2 + "/IMG_0003.WAV");
  const std::string bin = card.dir.path("bin");
  writeScript(bin + "/rclone",
              "/usr/bin/rclone \"$@\" || exit\n"
              "case \"$2\" in *IMG_0002.XMP) printf X | dd of=\"$3\" bs=1 conv=notrunc "
              "status=none;; esac");
  ScopedPath path(bin);
  Wizard wizard(withTarget(card, {"--copier", "rclone"}));
  ASSERT_TRUE(wizard.answer(kSourcePicker, kCtrlS));
  ASSERT_TRUE(wizard.answer(kTargetPicker, kCtrlS));
  ASSERT_TRUE(wizard.shows({"Sidecars: 2 (kept with their photos)"}));
  ASSERT_TRUE(wizard.answer(kPreflight, kEnter));
  ASSERT_TRUE(wizard.throughCopy());
  EXPECT_THAT(wizard.text(), HasSubstr("- content mismatches: 1"));

  ASSERT_TRUE(chooseRemove(wizard));
  EXPECT_EQ(wizard.finish(), 1) << wizard.text();
  EXPECT_TRUE(wizard.printed("Kept on the card: " + card.sourceFile("DCIM/100CANON/IMG_0002.JPG") +
                             " (kept with its sidecar IMG_0002.XMP)\n"))
      << wizard.text();
  EXPECT_TRUE(wizard.printed("Sidecars: 1 deleted with their photos, 1 kept on the card\n"))
      << wizard.text();
  EXPECT_EQ(
      filesIn(card.source()),
      (std::map<std::string, std::string>{
          {"100CANON/IMG_0002.JPG", readFile(card.sourceFile("DCIM/100CANON/IMG_0002.JPG"))},
          {"100CANON/IMG_0002.XMP", readFile(card.sourceFile("DCIM/100CANON/IMG_0002.XMP"))}}));
  EXPECT_EQ(readFile(card.targetFile(kSeg2 + "/IMG_0003.WAV")),
            "sidecar DCIM/101CANON/IMG_0003.WAV");
}

// A card folder swapped for a link at the clean-up screen leads nowhere:
// the folder it points at keeps every file, although they are the very
// files that were copied.
TEST(RunScreen, AFolderSwappedForALinkAtTheCleanUpLosesNothing) {
  ApplyCard card;
  Wizard wizard(withTarget(card));
  ASSERT_TRUE(wizard.throughToCleanUp());
  const std::string moved = card.dir.path("moved");
  fs::rename(card.sourceFile("DCIM/100CANON"), moved);
  fs::create_directory_symlink(moved, card.sourceFile("DCIM/100CANON"));

  ASSERT_TRUE(chooseRemove(wizard));
  ASSERT_EQ(wizard.finish(), 0) << wizard.text();
  EXPECT_TRUE(
      wizard.printed("Cleanup finished: deleted 3 files and 1 empty directories from source.\n"))
      << wizard.text();
  EXPECT_TRUE(fs::exists(moved + "/IMG_0001.JPG"));
  EXPECT_TRUE(fs::exists(moved + "/IMG_0002.JPG"));
  EXPECT_FALSE(fs::exists(card.sourceFile("DCIM/101CANON")));
}

// A copy rewritten in place while the clean-up screen waits, its times put
// back: its card file stays, and the summary says why.
TEST(RunScreen, ACopyEditedAtTheCleanUpScreenKeepsItsCardFile) {
  ApplyCard card;
  Wizard wizard(withTarget(card));
  ASSERT_TRUE(wizard.throughToCleanUp());
  const std::string copy = card.targetFile(kSeg1 + "/IMG_0002.JPG");
  const auto mtime = fs::last_write_time(copy);
  std::string bytes = readFile(copy);
  bytes[bytes.size() / 2] ^= 1;
  writeFile(copy, bytes);
  fs::last_write_time(copy, mtime);

  ASSERT_TRUE(chooseRemove(wizard));
  ASSERT_EQ(wizard.finish(), 0) << wizard.text();
  EXPECT_TRUE(wizard.printed("Kept on the card: " + card.sourceFile("DCIM/100CANON/IMG_0002.JPG") +
                             " (its copy changed after it was read back)\n"))
      << wizard.text();
  EXPECT_TRUE(
      wizard.printed("Cleanup finished: deleted 4 files and 1 empty directories from source.\n"))
      << wizard.text();
  EXPECT_TRUE(fs::exists(card.sourceFile("DCIM/100CANON/IMG_0002.JPG")));
}

// A second run over a card that a clean-up cut short freed in part finds
// the rest in the album: it copies nothing, names no folder anew, and
// offers to free what the first run verified.
TEST(RunScreen, ASecondRunCopiesNothingAndFreesWhatWasVerifiedBefore) {
  ApplyCard card;
  {
    Wizard first(withTarget(card));
    ASSERT_TRUE(first.throughToCleanUp());
    first.screen().Send(kEnter);
    ASSERT_EQ(first.finish(), 0) << first.text();
  }
  const auto copied = card.targetFiles();
  fs::remove(card.sourceFile("DCIM/100CANON/IMG_0001.JPG"));
  Wizard second(withTarget(card));
  ASSERT_TRUE(second.throughToCleanUp());
  const std::string cleanUp = second.text();
  for (const char* line : {"- verified (content match): 4", "- copied this run: 0",
                           "- imported before: 4", "- cleanup eligible: 4"}) {
    EXPECT_THAT(cleanUp, HasSubstr(line));
  }
  ASSERT_TRUE(chooseRemove(second, kRemoveEarlier));
  EXPECT_EQ(second.finish(), 0) << second.text();
  EXPECT_TRUE(second.printed("Run finished successfully.")) << second.text();
  expectRestored(second.screen());
  EXPECT_EQ(card.targetFiles(), copied);
  EXPECT_TRUE(filesIn(card.source()).empty());
}

// The card is freed only once the backup holds a verified copy as well:
// not while the backup disk is missing, then on the next run, which fills
// the backup without copying anything into the album again.
TEST(RunScreen, TheCardIsFreedOnlyOnceTheBackupHoldsAVerifiedCopy) {
  ApplyCard card;
  const auto planned = plannedContents(card);
  const std::string backup = card.dir.path("backup");
  {
    Wizard first(withTarget(card, {"--backup", backup}));
    ASSERT_TRUE(first.throughToCleanUp());
    ASSERT_TRUE(chooseRemove(first));
    EXPECT_EQ(first.finish(), 0) << first.text();
    EXPECT_TRUE(first.printed("Cleanup finished: deleted 0 files and 0 empty directories"))
        << first.text();
  }
  EXPECT_EQ(filesIn(card.source()).size(), 5u);

  fs::create_directory(backup);
  Wizard second(withTarget(card, {"--backup", backup}));
  ASSERT_TRUE(second.throughToCleanUp());
  EXPECT_THAT(second.text(), HasSubstr("- copied this run: 0"));
  ASSERT_TRUE(chooseRemove(second, kRemoveEarlier));
  EXPECT_EQ(second.finish(), 0) << second.text();
  EXPECT_TRUE(second.printed("Cleanup finished: deleted 5 files")) << second.text();
  EXPECT_EQ(filesIn(backup), planned);
  EXPECT_EQ(filesIn(card.target()), planned);
  EXPECT_TRUE(filesIn(card.source()).empty());
}

// A backup copy removed or rewritten while the clean-up screen waits keeps
// its card file, as a changed copy in the album does: the card goes only on
// copies proved now.
TEST(RunScreen, ABackupCopyChangedAtTheCleanUpScreenKeepsItsCardFile) {
  ApplyCard card;
  const std::string backup = card.dir.path("backup");
  fs::create_directory(backup);
  Wizard wizard(withTarget(card, {"--backup", backup}));
  ASSERT_TRUE(wizard.throughToCleanUp());
  fs::remove(backup + "/" + kSeg2 + "/IMG_0003.JPG");
  const std::string edited = backup + "/" + kSeg1 + "/IMG_0002.JPG";
  const auto mtime = fs::last_write_time(edited);
  std::string bytes = readFile(edited);
  bytes[bytes.size() / 2] ^= 1;
  writeFile(edited, bytes);
  fs::last_write_time(edited, mtime);

  ASSERT_TRUE(chooseRemove(wizard));
  ASSERT_EQ(wizard.finish(), 0) << wizard.text();
  // Each names the backup's copy, a path longer than the line: its start.
  EXPECT_TRUE(wizard.printed("Kept on the card: " + card.sourceFile("DCIM/100CANON/IMG_0002.JPG") +
                             " (its copy changed after it was read back (" + backup + "/"))
      << wizard.text();
  EXPECT_TRUE(wizard.printed("Kept on the card: " + card.sourceFile("DCIM/101CANON/IMG_0003.JPG") +
                             " (its copy is gone (" + backup + "/"))
      << wizard.text();
  EXPECT_TRUE(
      wizard.printed("Cleanup finished: deleted 3 files and 0 empty directories from source.\n"))
      << wizard.text();
}

// Writes one byte over the photo at `path` in place, past the part a scan
// reads, with its times put back: an edit in the camera that leaves size,
// times and (on exFAT) the whole identity as they were.
void editInPlace(const std::string& path, std::size_t at) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(at));
  file.put('\x5a');
  file.close();
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A card imported with its files left on it; then a photo is edited in
// place with its times put back; a second run frees what was copied before
// only where the card file reads again as its copy: the edited photo, whose
// only copy holds the old bytes, stays. On the test's own file system, and
// on a real exFAT card (remounted between the runs) where one can be mounted.
TEST(RunScreen, APhotoEditedSinceItsCopyStaysOnTheCard) {
  for (const bool onExfat : {false, true}) {
    SCOPED_TRACE(onExfat ? "on an exFAT card" : "on the test's file system");
    ApplyCard card;
    ASSERT_TRUE(testing::writeJpeg(card.sourceFile("DCIM/100CANON/IMG_0009.JPG"),
                                   {.dateTimeOriginal = testing::exifTime({2024, 6, 1, 9, 40, 0})},
                                   {.size = 300'000}));
    std::optional<testing::ExfatCard> exfat;
    std::string source = card.source();
    if (onExfat) {
      exfat.emplace(card.dir.path("card.img"), card.dir.path("exfat"));
      if (const auto& why = exfat->unavailable()) {
        std::cout << "exFAT case skipped: " << *why << "\n";
        continue;
      }
      source = card.dir.path("exfat/DCIM");
      const ChildResult copied =
          runChild("/bin/cp", {"-r", "--preserve=timestamps", card.source(), source});
      ASSERT_EQ(copied.exitCode, 0) << copied.err;
    }
    std::vector<std::string> args = withTarget(card, {"--source", source});
    {
      Wizard first(args);
      ASSERT_TRUE(first.throughToCleanUp());
      first.screen().Send(kEnter);  // leave all files on the card
      ASSERT_EQ(first.finish(), 0) << first.text();
    }
    const std::string edited = source + "/100CANON/IMG_0009.JPG";
    editInPlace(edited, 200'000);
    if (exfat) {
      ASSERT_TRUE(exfat->remount());
    }

    Wizard second(args);
    ASSERT_TRUE(second.throughToCleanUp());
    EXPECT_THAT(second.text(), HasSubstr("- imported before: 6"));
    ASSERT_TRUE(chooseRemove(second, kRemoveEarlier));
    EXPECT_EQ(second.finish(), 0) << second.text();
    EXPECT_TRUE(second.printed("Kept on the card: " + edited + " (it differs from its copy)"))
        << second.text();
    EXPECT_TRUE(second.printed("Cleanup finished: deleted 5 files")) << second.text();
    EXPECT_TRUE(fs::exists(edited));
    EXPECT_NE(readFile(edited), readFile(card.targetFile(kSeg1 + "/IMG_0009.JPG")));
  }
}

// "b" on the clean-up screen and a second pass through the copy: the
// copies verified a moment before are still offered for the clean-up.
TEST(RunScreen, BackFromTheCleanUpStillOffersItAfterTheNextPass) {
  ApplyCard card;
  Wizard wizard(withTarget(card));
  ASSERT_TRUE(wizard.throughToCleanUp());
  const auto copied = card.targetFiles();
  wizard.screen().Send("b");
  ASSERT_TRUE(wizard.answer(kPreflight, kEnter));
  ASSERT_TRUE(wizard.throughCopy());
  EXPECT_TRUE(wizard.shows(
      {"- copied this run: 0", "- imported before: 5", "- cleanup eligible: 5", kRemoveEarlier}));
  ASSERT_TRUE(chooseRemove(wizard, kRemoveEarlier));
  EXPECT_EQ(wizard.finish(), 0) << wizard.text();
  EXPECT_EQ(card.targetFiles(), copied);
  EXPECT_TRUE(filesIn(card.source()).empty());
}

// Without a terminal on both standard input and output the wizard refuses
// at once: no screen, nothing copied or deleted.
TEST(RunScreen, WithoutATerminalRunFailsAtOnce) {
  const std::string error =
      "Error: run needs a terminal; use vandrel plan and vandrel apply --yes in scripts and "
      "pipes";
  ApplyCard card;
  const auto args = withTarget(card);
  const auto sources = filesIn(card.source());
  {
    SCOPED_TRACE("pipes");
    std::vector<std::string> argv = {"run"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult result = runChild(VANDREL_BINARY, argv);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr(error));
    EXPECT_EQ(result.out, "");
  }
  std::string command = std::string("exec ") + VANDREL_BINARY + " run";
  for (const auto& arg : args) command += " '" + arg + "'";
  for (const auto& [name, redirect] : std::vector<std::pair<std::string, std::string>>{
           {"input not a terminal", " </dev/null"}, {"output not a terminal", " >/dev/null"}}) {
    SCOPED_TRACE(name);
    PtyScreen screen(kCols, kRows);
    screen.Start({"/bin/sh", "-c", command + redirect});
    EXPECT_EQ(exitStatus(screen), 1) << screen.Text();
    EXPECT_TRUE(screen.WaitForText(error)) << screen.Text();
    EXPECT_THAT(screen.Text(), Not(HasSubstr("Step 1")));
    expectRestored(screen);
  }
  card.expectCopied({});
  EXPECT_EQ(filesIn(card.source()), sources);
}

// A target that another run holds stops the copy before the first file:
// the clean-up screen says why it offers no deletion, and the run fails.
TEST(RunScreen, ATargetHeldByAnotherRunIsTheReasonNoDeletionIsOffered) {
  ApplyCard card;
  const auto args = withTarget(card);
  const int held = ::open(card.target().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const auto sources = filesIn(card.source());

  Wizard wizard(args);
  ASSERT_TRUE(wizard.throughToCleanUp());
  ASSERT_TRUE(wizard.screen().WaitForText(
      "Cleanup not offered: the target is in use by another vandrel run.", kDeadline))
      << wizard.text();
  for (const char* line : {"- missing targets: 5", "- copied this run: 0", "- cleanup eligible: 0",
                           "Apply status: finished with copy warnings/errors"}) {
    EXPECT_THAT(wizard.text(), HasSubstr(line));
  }
  EXPECT_THAT(wizard.text(), Not(HasSubstr(kRemove)));
  EXPECT_THAT(wizard.text(), Not(HasSubstr("Not copied")));
  wizard.screen().Send(kEnter);
  EXPECT_EQ(wizard.finish(), 1) << wizard.text();
  EXPECT_TRUE(wizard.printed("Error: apply finished with errors: target " + card.target() +
                             " is in use by another vandrel run"))
      << wizard.text();
  expectRestored(wizard.screen());
  ::close(held);
  card.expectCopied({});
  EXPECT_EQ(filesIn(card.source()), sources);
}

// The album on a server the test serves itself, named on the command line:
// the wizard takes the remote as given and shows no target picker, copies
// through the server, reads every copy back through it, and frees the card
// of what read back intact. The wizard empties the card, so the local import
// that the server's album must equal is made from it first.
class RunScreenRemote : public ::testing::TestWithParam<remote::Server> {};

TEST_P(RunScreenRemote, ImportsIntoTheServedAlbumAndFreesTheCard) {
  ApplyCard card;
  const AlbumServer server(GetParam(), card);
  importLocally(card);
  ASSERT_FALSE(HasFatalFailure());

  Wizard wizard(optionsInto(card, kAlbum));
  ASSERT_TRUE(wizard.answer(kSourcePicker, kCtrlS));
  ASSERT_TRUE(wizard.at(kPreflight));
  ASSERT_TRUE(wizard.shows({"Target: " + kAlbum + "\n", "Files: 5"}));
  wizard.screen().Send(kEnter);
  ASSERT_TRUE(wizard.throughCopy());
  for (const char* line :
       {"- planned files: 5", "- verified (size match): 5", "- verified (content match): 5",
        "- content mismatches: 0", "- copied this run: 5", "- cleanup eligible: 5", kRemove}) {
    EXPECT_THAT(wizard.text(), HasSubstr(line));
  }

  ASSERT_TRUE(chooseRemove(wizard));
  ASSERT_EQ(wizard.finish(), 0) << wizard.text();
  // The summary's last line says what left the card; once it is there, all is.
  ASSERT_TRUE(wizard.printed("Deleted from the card: ")) << wizard.text();
  EXPECT_THAT(wizard.text(),
              HasSubstr("Cleanup finished: deleted 5 files and 2 empty directories from source.\n"
                        "Left on the card: nothing without a verified copy\n"
                        "Safe to format: yes — every file on the card has a verified copy\n"
                        "Run finished successfully.\n"
                        "Imported into " +
                        kAlbum + ":\n- " + kDay1 + ": 3 files, "));
  EXPECT_THAT(wizard.text(), HasSubstr("Already in the target (skipped): 0 files\n"
                                       "Deleted from the card: 5 files\n"));
  expectRestored(wizard.screen());
  EXPECT_THAT(wizard.screen().Output(), Not(HasSubstr(kTargetPicker)));

  expectLikeTheLocalImport(card, server.onServer());
  EXPECT_EQ(testing::albumPaths(card.source()), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(card.source())) << "a card folder was left";
}

INSTANTIATE_TEST_SUITE_P(Servers, RunScreenRemote,
                         ::testing::Values(remote::kWebDav, remote::kSftp), remote::serverName);

}  // namespace
}  // namespace vandrel::cli

/*
 * Pins the texts the import wizard shows, from the source and target summary through preflight,
 * execute and verify to the closing import summary. Most are compared as whole strings or endings,
 * so wording, order and blank lines count. The fixture writes a small card to disk; a plan built
 * in memory goes into newWizardState together with the settings and the collisions, and the texts
 * are read from the state it returns. That state keeps reading the fixture's settings, so a test
 * may change them after building it. Copy results are put together by hand, which lets a test
 * combine outcomes freely.
 */
#include "cli/wizard_state.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/cancel.h"
#include "testing/plan_builders.h"
#include "testing/scratch_dir.h"
#include "transfer/target_lock.h"

namespace vandrel::cli {
namespace {

namespace fs = std::filesystem;
using planning::DayPlan;
using planning::ScanResult;
using planning::SegmentPlan;
using testing::day;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::planOf;

// cleanUpWithheld returns the bare reason; VerifySummary puts this prefix before it and a full
// stop after it.
constexpr const char* kWithheld = "Cleanup not offered: ";

// Writes exactly `size` bytes, with 0 giving an empty file. The parent folders are made first
// because an ofstream does not create them and would fail without a word.
void writeFile(const std::string& path, std::size_t size) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// The files are bare names, numbered from IMG_0.JPG, which is enough where a summary just counts
// them. A test that has the files checked on disk must put full paths in their place.
SegmentPlan segment(std::string folder, std::string label, int files) {
  SegmentPlan s;
  s.FolderName = std::move(folder);
  s.Label = std::move(label);
  for (int i = 0; i < files; ++i) s.Files.push_back("IMG_" + std::to_string(i) + ".JPG");
  return s;
}

// Two days, three segments, two labels.
ScanResult zermattPlan() {
  // The files add up to 3 + 1 + 2 = 6, the figure the preflight and execute summaries print. The
  // label "zermatt" occurs on both days, so it leads "taesch" by 2 to 1 among the event types.
  ScanResult plan = planOf({
      day("2024-06-01_zermatt", {segment("2024-06-01_0912-1347_zermatt", "zermatt", 3),
                                 segment("2024-06-01_1500-1510_taesch", "taesch", 1)}),
      day("2024-06-02_zermatt", {segment("2024-06-02_0800-0900_zermatt", "zermatt", 2)}),
  });
  plan.GeocodeRequests = 4;
  plan.Warnings = {"one warning"};
  // This is 18 * 1,048,576 bytes, shown as "18.00 MiB". It is independent of the sizes of the
  // files the fixture writes to the card.
  plan.TotalBytes = 18'874'368;
  return plan;
}

// Gives each test its own card on disk and the settings that point to it. The plan is not derived
// from that card, so its counts and those of the source statistics differ on purpose.
class WizardStateTest : public ::testing::Test {
 protected:
  // The sizes add up to 1000 + 1048 + 0 = 2048 bytes, shown as "2.00 KiB". The empty .Trashes is a
  // file at the top level, so it counts as an entry and as a file: 2 entries, 3 files.
  void SetUp() override {
    options.Source = scratch.path("card");
    // Serves as text in the summaries. Tests that need a target on disk make one in the scratch
    // directory.
    options.Target = "/albums";
    options.CollisionMode = "ask";
    writeFile(options.Source + "/DCIM/100CAM/IMG_1.JPG", 1000);
    writeFile(options.Source + "/DCIM/100CAM/IMG_2.JPG", 1048);
    writeFile(options.Source + "/.Trashes", 0);
  }

  testing::ScratchDir scratch;
  // States refer to this object instead of copying it, so it has to outlive them. As a fixture
  // member it does: the states are locals of the test bodies.
  config::Options options;
};

// Segments appear twice, in plan order and with their day folder: first by name under the source,
// then with their file counts under the target. The word "files" stays plural for a count of one.
TEST_F(WizardStateTest, LeftSummaryDescribesTheWholeImport) {
  const wizardState state = newWizardState(options, zermattPlan(), {});

  EXPECT_EQ(state.LeftSummary(),
            "Step 1 - Source Directory\n" + options.Source +
                "\n"
                "\n"
                "Stats: entries=2 | files(recursive)=3 | size(recursive)=2.00 KiB\n"
                "Preview: .Trashes, DCIM/\n"
                "\n"
                "Events: segments=3 types=2 top[zermatt=2, taesch=1]\n"
                "Segment Preview\n"
                "- 2024-06-01_zermatt/2024-06-01_0912-1347_zermatt\n"
                "- 2024-06-01_zermatt/2024-06-01_1500-1510_taesch\n"
                "- 2024-06-02_zermatt/2024-06-02_0800-0900_zermatt\n"
                "\n"
                "Step 2 - Target Directory\n"
                "/albums\n"
                "\n"
                "Collision mode: ask\n"
                "\n"
                "Create Preview\n"
                "- 2024-06-01_zermatt/2024-06-01_0912-1347_zermatt (3 files)\n"
                "- 2024-06-01_zermatt/2024-06-01_1500-1510_taesch (1 files)\n"
                "- 2024-06-02_zermatt/2024-06-02_0800-0900_zermatt (2 files)");
}

// Control characters come out as visible escapes such as \x1b, \a and \n. A file name or a setting
// can therefore neither send commands to the terminal nor begin a line that looks like the
// wizard's own.
TEST_F(WizardStateTest, NamesFromOutsideAreEscapedAndStayOnTheirLine) {
  // The file is really created on the card, so the name reaches the summary through the preview of
  // the source folder.
  writeFile(options.Source + "/x\x1b[2J\nforged", 1);
  options.Target = "/albums/\x1b]0;title\x07";
  const wizardState state = newWizardState(options, zermattPlan(), {});
  const std::string left = state.LeftSummary();
  EXPECT_EQ(left.find('\x1b'), std::string::npos);
  // The line breaks on both sides show that the target fills exactly one line.
  EXPECT_NE(left.find("\n/albums/\\x1b]0;title\\a\n"), std::string::npos) << left;
  EXPECT_NE(left.find("x\\x1b[2J\\nforged"), std::string::npos) << left;
}

// A step is identified by its title. Confirming "Step 3 - Collision Mode" again replaces its text
// but keeps its first place, so three calls leave two steps, with the collision mode still ahead
// of the preflight review.
TEST_F(WizardStateTest, ConfirmedStepsFollowTheCreatePreviewInOrderOfFirstConfirmation) {
  wizardState state = newWizardState(options, ScanResult{}, {});
  state.AddConfirmedStep("Step 3 - Collision Mode", "Selected mode: fail");
  state.AddConfirmedStep("Step 3 - Preflight Review", "Source: /card\n\n  Target: /albums  \n");
  state.AddConfirmedStep("Step 3 - Collision Mode", "Selected mode: suffix");
  options.CollisionMode = "suffix";  // the state reads the settings, not a copy

  EXPECT_THAT(state.LeftSummary(), EndsWith("Collision mode: suffix\n"
                                            "\n"
                                            "Create Preview\n"
                                            "- no segments\n"
                                            "\n"
                                            "Confirmed Steps\n"
                                            "Step 3 - Collision Mode\n"
                                            "- Selected mode: suffix\n"
                                            "\n"
                                            "Step 3 - Preflight Review\n"
                                            "- Source: /card\n"
                                            "- Target: /albums\n"));
  EXPECT_EQ(state.steps().size(), 2u);
  // With no step confirmed the heading is left out as well, instead of standing above an empty
  // list.
  EXPECT_THAT(newWizardState(options, ScanResult{}, {}).LeftSummary(),
              Not(HasSubstr("Confirmed Steps")));
}

// A text without any visible character still gives one line, "- (empty)", so a confirmed step
// never appears without content. A line that already starts with a dash is marked like the others:
// "- b" becomes "- - b".
TEST(ExpandSnapshot, TrimsDropsBlanksAndMarksEachLine) {
  EXPECT_THAT(expandSnapshot("Selected mode: suffix"), ElementsAre("- Selected mode: suffix"));
  EXPECT_THAT(expandSnapshot(" \n\t\n"), ElementsAre("- (empty)"));
  EXPECT_THAT(expandSnapshot(""), ElementsAre("- (empty)"));
  EXPECT_THAT(expandSnapshot("a\n- b\n"), ElementsAre("- a", "- - b"));
}

TEST_F(WizardStateTest, SourceStatisticsPreviewSixSortedEntriesButCountAll) {
  const std::string dir = scratch.path("eight");
  for (const char* name : {"b.jpg", "a-b.jpg", "c.jpg", "d.jpg", "e.jpg", "z.jpg"}) {
    writeFile(dir + "/" + name, 10);
  }
  fs::create_directories(dir + "/a");
  writeFile(dir + "/a/inner.jpg", 5);
  // The link has a capital name, which sorts before the lower-case ones by byte value. It leads to
  // a folder that is also listed itself, so following it would count inner.jpg twice.
  fs::create_directory_symlink(dir + "/a", dir + "/B");

  const sourceStats stats = collectSourceStats(dir);

  // Six pictures, the folder "a" and the link "B" make eight; e.jpg and z.jpg are counted although
  // the preview stops before them.
  EXPECT_EQ(stats.entries, 8);
  // In name order the first six are B a a-b.jpg b.jpg c.jpg d.jpg; the link
  // is no directory, and "a/" sorts after "a-b.jpg".
  EXPECT_THAT(stats.preview, ElementsAre("B", "a-b.jpg", "a/", "b.jpg", "c.jpg", "d.jpg"));
  // The six pictures, a/inner.jpg and the link, which counts as a file because it is not followed.
  EXPECT_EQ(stats.files, 8);
  // The size of a symbolic link is the length of the path it holds, here dir + "/a". It is added
  // to the 60 bytes of the pictures and the 5 of inner.jpg.
  EXPECT_EQ(stats.bytes, 6 * 10 + 5 + static_cast<std::int64_t>((dir + "/a").size()));
}

// A source that cannot be read is shown as zeros, not as an error. With an empty plan the types
// read "top[none]" and the lines end with the heading "Segment Preview".
TEST_F(WizardStateTest, AnUnreadableSourceGivesZeroStatistics) {
  EXPECT_THAT(buildSourceDetailsLines(scratch.path("gone"), ScanResult{}),
              ElementsAre("Stats: entries=0 | files(recursive)=0 | size(recursive)=0 B", "",
                          "Events: segments=0 types=0 top[none]", "Segment Preview"));
}

TEST_F(WizardStateTest, PreflightShowsCountsTopTypesAndTheFirstFiveDays) {
  // The two collisions are default-constructed, with empty names and a count of 0. The summary
  // still says "Collisions: 2", so it counts the entries and does not add up their counts.
  EXPECT_EQ(newWizardState(options, zermattPlan(), std::vector<planning::CollisionStat>(2))
                .PreflightSummary(),
            "Source: " + options.Source +
                "\n"
                "Target: /albums\n"
                "Days: 2 | Segments: 3 | Files: 6\n"
                "Total size: 18.00 MiB\n"
                "Distinct event types: 2\n"
                "Geocode requests: 4 | Collisions: 2 | Warnings: 1\n"
                "Top event types:\n"
                "- zermatt: 2\n"
                "- taesch: 1\n"
                "Preview (first days):\n"
                "- 2024-06-01_zermatt (4 files, 2 segments)\n"
                "- 2024-06-02_zermatt (2 files, 1 segments)\n"
                "\n"
                "Preflight collisions:\n"
                "- file= count=0 day= segment=\n"
                "- file= count=0 day= segment=\n"
                "\n"
                "Warnings:\n"
                "- one warning");

  // Seven days are two more than the preview shows, so the text ends with "- ... 2 more days".
  // Without collisions and warnings their sections are missing entirely and nothing follows the
  // days.
  std::vector<DayPlan> week;
  for (int i = 1; i <= 7; ++i) week.push_back(day("2024-06-0" + std::to_string(i) + "_x", {}));
  EXPECT_THAT(newWizardState(options, planOf(week), {}).PreflightSummary(),
              EndsWith("Top event types:\n"
                       "- none\n"
                       "Preview (first days):\n"
                       "- 2024-06-01_x (0 files, 0 segments)\n"
                       "- 2024-06-02_x (0 files, 0 segments)\n"
                       "- 2024-06-03_x (0 files, 0 segments)\n"
                       "- 2024-06-04_x (0 files, 0 segments)\n"
                       "- 2024-06-05_x (0 files, 0 segments)\n"
                       "- ... 2 more days"));
}

TEST_F(WizardStateTest, PreflightNamesTheFirstTenCollisionsAndWarningsAfterItsCounts) {
  // Twelve collisions and eleven warnings both exceed the limit of ten, by different amounts, so
  // "2 more" and "1 more" cannot be mixed up.
  std::vector<planning::CollisionStat> twelve;
  for (int i = 1; i <= 12; ++i) {
    twelve.push_back(
        {"2024-06-01_zermatt", "2024-06-01_0912-1347_zermatt", fmt::format("IMG_{:04}.JPG", i), 2});
  }
  std::vector<std::string> elevenWarnings;
  for (int i = 1; i <= 11; ++i) elevenWarnings.push_back(fmt::format("no capture time: {}.JPG", i));
  // Has no line break at its end, because with nothing to list these are the last lines of the
  // text.
  const std::string days =
      "Preview (first days):\n"
      "- 2024-06-01_zermatt (4 files, 2 segments)\n"
      "- 2024-06-02_zermatt (2 files, 1 segments)";
  // Each line brings its break in front, so that lines can be appended to a heading and the last
  // one ends without a break.
  auto collisionLine = [](int i) {
    return fmt::format(
        "\n- file=IMG_{:04}.JPG count=2 day=2024-06-01_zermatt "
        "segment=2024-06-01_0912-1347_zermatt",
        i);
  };
  std::string tenCollisions;
  for (int i = 1; i <= 10; ++i) tenCollisions += collisionLine(i);
  std::string tenWarnings;
  for (int i = 1; i <= 10; ++i) tenWarnings += fmt::format("\n- no capture time: {}.JPG", i);
  // The row with exactly ten collisions checks the edge: all ten are listed and no "... and 0
  // more" follows. The last rows show that each section appears without the other, separated by
  // one blank line.
  const struct {
    const char* what;
    std::vector<planning::CollisionStat> collisions;
    std::vector<std::string> warnings;
    std::string counts;
    std::string tail;
  } cases[] = {
      {"nothing to list", {}, {}, "Collisions: 0 | Warnings: 0", days},
      {"more than ten of each", twelve, elevenWarnings, "Collisions: 12 | Warnings: 11",
       days + "\n\nPreflight collisions:" + tenCollisions +
           "\n- ... and 2 more\n\nWarnings:" + tenWarnings + "\n- ... and 1 more"},
      {"exactly ten collisions, no warnings",
       {twelve.begin(), twelve.begin() + 10},
       {},
       "Collisions: 10 | Warnings: 0",
       days + "\n\nPreflight collisions:" + tenCollisions},
      {"warnings alone",
       {},
       {"a", "b"},
       "Collisions: 0 | Warnings: 2",
       days + "\n\nWarnings:\n- a\n- b"},
  };
  for (const auto& c : cases) {
    // Warnings travel inside the plan while collisions are passed beside it, so each row starts
    // from a fresh plan and sets both.
    ScanResult plan = zermattPlan();
    plan.Warnings = c.warnings;
    const std::string text = newWizardState(options, plan, c.collisions).PreflightSummary();
    // The counts cover everything found, not just the ten listed. Matching the text on either side
    // pins the end of that line too.
    EXPECT_THAT(text, HasSubstr("Geocode requests: 4 | " + c.counts + "\nTop event types:\n"))
        << c.what;
    // The leading break makes sure the expected tail begins at the start of a line.
    EXPECT_THAT(text, EndsWith("\n" + c.tail)) << c.what;
  }
}

TEST_F(WizardStateTest, PreflightShowsCardNamesAndWarningsEscaped) {
  ScanResult plan = zermattPlan();
  // Left as it is, the line break would put "forged.JPG" on a line of its own below the warnings.
  plan.Warnings = {"exif failed: \x1b[2J\nforged.JPG"};
  const std::vector<planning::CollisionStat> collisions = {
      {"2024-06-01_zermatt", "seg", "IMG\x1b]0;title\x07.JPG", 2}};
  const std::string text = newWizardState(options, plan, collisions).PreflightSummary();
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_THAT(text, EndsWith("\n- file=IMG\\x1b]0;title\\a.JPG count=2 day=2024-06-01_zermatt "
                             "segment=seg\n\nWarnings:\n- exif failed: \\x1b[2J\\nforged.JPG"));
}

// The copier is set after the state is built and changed between the two checks, and the text
// follows it both times. The remaining steps are the same for either copier.
TEST_F(WizardStateTest, ExecuteSummaryNamesTheCopierOfThisRun) {
  const wizardState state = newWizardState(options, zermattPlan(), {});
  const std::string head = "Source: " + options.Source +
                           "\n"
                           "Target: /albums\n"
                           "Collision mode: ask\n"
                           "Files: 6 | Days: 2\n"
                           "\n"
                           "Next step:\n";
  const std::string tail =
      "- verify each copy by size, and by content read back from the disk\n"
      "- optional cleanup of verified source files";
  options.Copier = "builtin";
  EXPECT_EQ(state.ExecuteSummary(), head + "- apply copy with the built-in copier\n" + tail);
  options.Copier = "rclone";
  EXPECT_EQ(state.ExecuteSummary(), head + "- apply copy with rclone\n" + tail);
}

// Into a remote, rclone's server uploads whatever the copier, and the check
// is a read through it or its own hash.
TEST_F(WizardStateTest, ExecuteSummarySaysHowARemoteAlbumIsWrittenAndChecked) {
  const wizardState state = newWizardState(options, zermattPlan(), {});
  options.Target = "nas:albums";
  // The built-in copier is selected, and the text must name rclone all the same, since the target
  // is a remote.
  options.Copier = "builtin";
  // The way of verifying changes one line, the check. With "remote-hash" that line also mentions
  // reading back, which is what happens where the server has no such hash.
  const struct {
    std::string verifyBy, check;
  } cases[] = {
      {"read-back", "- verify each copy by size, and by content read back through the server\n"},
      {"remote-hash",
       "- verify each copy by size, and by the server's MD5 or SHA-1 (else read back)\n"},
  };
  for (const auto& c : cases) {
    options.VerifyBy = c.verifyBy;
    EXPECT_THAT(state.ExecuteSummary(),
                EndsWith("Target: nas:albums\nCollision mode: ask\nFiles: 6 | Days: 2\n\n"
                         "Next step:\n- apply copy with rclone\n" +
                         c.check + "- optional cleanup of verified source files"))
        << c.verifyBy;
  }
}

TEST_F(WizardStateTest, VerifySummaryAddsCopyStatusAndEligibilityWhenDue) {
  const wizardState state = newWizardState(options, zermattPlan(), {});
  // The six gaps are, in order: planned, verified by size, missing targets, source stat errors,
  // content matches and content mismatches. The other counters are fixed at 0, so a row whose
  // report sets one of them would need a new gap.
  const std::string counters = "Source: " + options.Source +
                               "\n"
                               "Target: /albums\n"
                               "\n"
                               "Verification:\n"
                               "- planned files: {}\n"
                               "- verified (size match): {}\n"
                               "- missing targets: {}\n"
                               "- size mismatches: 0\n"
                               "- source missing/stat errors: 0/{}\n"
                               "- target stat errors: 0\n"
                               "- verified (content match): {}\n"
                               "- content mismatches: {}";
  // Fills the gaps from left to right and needs exactly six numbers: with fewer a "{}" stays in
  // the text, and with more find() returns npos and replace() throws std::out_of_range.
  auto with = [&](std::vector<int> numbers) {
    std::string text = counters;
    for (int n : numbers) text.replace(text.find("{}"), 2, std::to_string(n));
    return text;
  };
  // The skipped count is fixed at 0 because the summaries made below contain no skipped files.
  auto copyResult = [](int copied, int eligible) {
    return fmt::format(
        "\n\nCopy result:\n- copied this run: {}\n- skipped existing targets: 0\n- cleanup "
        "eligible: {}",
        copied, eligible);
  };
  // Copies whose targets do not exist, so no warning about file systems.
  auto copies = [](std::vector<transfer::ContentCheck> checks) {
    // Sources are numbered from 1, so checks[1] belongs to /card/IMG_2.JPG in the expected lists.
    transfer::ApplySummary summary;
    for (std::size_t i = 0; i < checks.size(); ++i) {
      transfer::CopiedFile copy;
      copy.Source = fmt::format("/card/IMG_{}.JPG", i + 1);
      copy.Target = "/no/such/albums/IMG.JPG";
      copy.check = checks[i];
      summary.Copied.push_back(copy);
    }
    return summary;
  };
  using enum transfer::ContentCheck;
  const std::vector<transfer::ContentCheck> sixMatches(6, Match);
  // Ends up as one Mismatch, ten NotRead and one Match at the end. Eleven copies are thus kept on
  // the card, one more than the list shows, and a single one is eligible.
  std::vector<transfer::ContentCheck> twelve(12, Match);
  twelve[0] = Mismatch;
  for (std::size_t i = 1; i < 11; ++i) twelve[i] = NotRead;
  // The size counters come from the report, the content counters and the copy result from the
  // summary. In the row with six mixed checks, three match and one is a mismatch; Unreadable and
  // NotRead appear in neither counter, but their files are kept on the card. After a copy error
  // the eligible count is still printed, up to 6 of 6, although the clean-up is withheld. The line
  // "Only verified files are eligible" appears in the rows where fewer files are eligible than
  // planned.
  const struct {
    transfer::VerifyReport report;
    transfer::ApplySummary summary;
    std::optional<Error> copyError;
    std::string want;
  } cases[] = {
      {{6, 6, 0, 0, 0, 0, 0},
       copies(sixMatches),
       std::nullopt,
       with({6, 6, 0, 0, 6, 0}) + copyResult(6, 6)},
      {{6, 6, 0, 0, 0, 0, 0},
       copies(sixMatches),
       Error("context canceled"),
       with({6, 6, 0, 0, 6, 0}) + "\n\nApply status: finished with copy warnings/errors" +
           copyResult(6, 6) + "\n\n" + kWithheld + "the copy had errors."},
      {{6, 5, 1, 0, 0, 0, 0},
       copies({Match, Match, Match, Match, Match}),
       std::nullopt,
       with({6, 5, 1, 0, 5, 0}) + "\nOnly verified files are eligible for deletion." +
           copyResult(5, 5)},
      {{6, 5, 0, 0, 0, 1, 0},
       copies({Match, Match, Match, Match, Match}),
       Error("copy failed"),
       with({6, 5, 0, 1, 5, 0}) +
           "\n\nApply status: finished with copy warnings/errors\n"
           "Only verified files are eligible for deletion." +
           copyResult(5, 5) + "\n\n" + kWithheld + "the copy had errors."},
      {{6, 6, 0, 0, 0, 0, 0},
       copies({Match, Mismatch, Unreadable, Match, NotRead, Match}),
       std::nullopt,
       with({6, 6, 0, 0, 3, 1}) + "\nOnly verified files are eligible for deletion." +
           copyResult(6, 3) +
           "\n\nKept on the card (copy not verified by content):\n- /card/IMG_2.JPG\n- "
           "/card/IMG_3.JPG\n- /card/IMG_5.JPG"},
      {{12, 12, 0, 0, 0, 0, 0},
       copies(twelve),
       std::nullopt,
       with({12, 12, 0, 0, 1, 1}) + "\nOnly verified files are eligible for deletion." +
           copyResult(12, 1) +
           "\n\nKept on the card (copy not verified by content):\n- /card/IMG_1.JPG\n- "
           "/card/IMG_2.JPG\n- /card/IMG_3.JPG\n- /card/IMG_4.JPG\n- /card/IMG_5.JPG\n- "
           "/card/IMG_6.JPG\n- /card/IMG_7.JPG\n- /card/IMG_8.JPG\n- /card/IMG_9.JPG\n- "
           "/card/IMG_10.JPG\n- ... and 1 more"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state.VerifySummary(c.report, c.summary, c.copyError), c.want);
  }
}

// A photo's sidecar goes with it: it is counted neither among the copies
// verified by size, nor by content, nor among those the clean-up may free.
TEST_F(WizardStateTest, VerifySummaryCountsPhotosAndVideosAloneInEveryLine) {
  const std::string card = options.Source + "/DCIM/100CAM/";
  const std::string folder = "2024-06-01_0900-1000_x";
  writeFile(card + "IMG_1.XMP", 10);
  // The segment is made without files, because the names segment() invents do not exist on the
  // card; full paths follow.
  ScanResult plan = planOf({day("2024-06-01_x", {segment(folder, "x", 0)})});
  SegmentPlan& planned = plan.Days[0].Segments[0];
  planned.Files = {card + "IMG_1.JPG", card + "IMG_2.JPG"};
  // Sidecars runs parallel to Files, with one list for each photo: index 0 belongs to IMG_1.JPG,
  // and IMG_2.JPG has an empty list.
  planned.Sidecars.resize(2);
  planned.Sidecars[0].push_back({.Path = card + "IMG_1.XMP", .Suffix = ".XMP", .Card = {}});
  // The sizes are those of the files on the card: 1000 and 1048 from SetUp, 10 for the sidecar
  // written above. Another size would make the check by size fail.
  const struct {
    std::string name;
    std::size_t size;
  } copied[] = {{"IMG_1.JPG", 1000}, {"IMG_1.XMP", 10}, {"IMG_2.JPG", 1048}};
  transfer::ApplySummary summary;
  for (const auto& [name, size] : copied) {
    transfer::CopiedFile copy;
    copy.Source = card + name;
    // The path follows the plan, album folder, day, segment and name, since that is where the
    // check below looks for the copies.
    copy.Target = scratch.path("albums/2024-06-01_x/" + folder + "/" + name);
    copy.check = transfer::ContentCheck::Match;
    // A sidecar has a copy record of its own that names its photo. This link is what sets it apart
    // from a photo in the counts.
    if (name.ends_with(".XMP")) copy.SidecarOf = card + "IMG_1.JPG";
    writeFile(copy.Target, size);
    summary.Copied.push_back(copy);
  }
  // The photo names its sidecar in turn. Index 0 is IMG_1.JPG because the records were added in
  // the order of the table.
  summary.Copied[0].Sidecars = {card + "IMG_1.XMP"};
  // This report comes from a real check of the files on disk, not from numbers written by hand, so
  // the count by size is shown to leave the sidecar out as well.
  const transfer::VerifyOutcome verified =
      transfer::VerifyPlannedCopies(plan, scratch.path("albums"), "suffix");
  ASSERT_FALSE(verified.error);

  const std::string text =
      newWizardState(options, plan, {}).VerifySummary(verified.report, summary, std::nullopt);

  // Three files were copied and all of them match, yet each of these lines says 2.
  EXPECT_THAT(text, HasSubstr("- verified (size match): 2\n"));
  EXPECT_THAT(text, HasSubstr("- verified (content match): 2\n"));
  EXPECT_THAT(text, HasSubstr("- copied this run: 2\n"));
  EXPECT_THAT(text, HasSubstr("- cleanup eligible: 2"));
}

// Why no clean-up is offered, from what the copy did and its error; the
// errors are told apart by identity, not by their text.
TEST_F(WizardStateTest, CleanUpIsWithheldWithItsReason) {
  fs::create_directories(scratch.path("albums"));
  // `held` stays in scope for the whole test. The refused second attempt then supplies the genuine
  // error for the table, and its text alone makes the lookalike.
  Result<transfer::TargetLock> held = transfer::TargetLock::acquire(scratch.path("albums"));
  ASSERT_TRUE(held) << held.error().text();
  // The lock is on the open directory: a second one, even in this process, is refused.
  Result<transfer::TargetLock> refused = transfer::TargetLock::acquire(scratch.path("albums"));
  ASSERT_FALSE(refused);

  using enum transfer::ContentCheck;
  // Adds `skipped` files that were already in the target. They are no copies, so Copied stays
  // empty when no checks are given.
  auto copies = [](std::vector<transfer::ContentCheck> checks, int skipped = 0) {
    transfer::ApplySummary summary;
    for (transfer::ContentCheck check : checks) {
      transfer::CopiedFile copy;
      copy.Source = "/card/IMG.JPG";
      copy.check = check;
      summary.Copied.push_back(copy);
    }
    for (int i = 0; i < skipped; ++i) summary.SkippedExisting.push_back({"/card/x", "/albums/x"});
    return summary;
  };
  // An empty `why` means that the clean-up is offered, and one Match beside a NotRead is enough
  // for that. An error comes first: the wrapped cancellation copied nothing and is still reported
  // as cancelled, and two verified copies do not outweigh a failed one. Without an error, "all
  // files were already in the target" needs at least one skipped file; otherwise nothing was
  // copied at all.
  const struct {
    const char* what;
    transfer::ApplySummary summary;
    std::optional<Error> copyError;
    std::optional<std::string> why;
  } cases[] = {
      {"a verified copy", copies({NotRead, Match}), std::nullopt, std::nullopt},
      {"cancelled", copies({Match}), ErrCanceled(), "the copy was cancelled"},
      {"cancelled, wrapped", copies({}), Error::wrap("copy", ErrCanceled()),
       "the copy was cancelled"},
      {"a lookalike of the cancellation", copies({Match}), Error("context canceled"),
       "the copy had errors"},
      {"target held by another run", copies({}), refused.error(),
       "the target is in use by another vandrel run"},
      {"a lookalike of the held target", copies({}), Error(refused.error().text()),
       "the copy had errors"},
      {"a failed copy beside verified ones", copies({Match, Match}), Error("copy a -> b: boom"),
       "the copy had errors"},
      {"all already in the target", copies({}, 3), std::nullopt,
       "all files were already in the target"},
      {"nothing at all", copies({}), std::nullopt, "nothing was copied in this run"},
      {"no copy read back intact", copies({Mismatch, Unreadable, NotRead}), std::nullopt,
       "no copy was verified by content"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanUpWithheld(c.summary, c.copyError), c.why) << c.what;
  }
}

TEST_F(WizardStateTest, VerifySummaryNamesFailedCopiesEscapedAndSaysWhyNoCleanUp) {
  const wizardState state = newWizardState(options, zermattPlan(), {});
  transfer::ApplySummary summary;
  summary.SkippedExisting.push_back({"/card/IMG_0.JPG", "/albums/x/IMG_0.JPG"});
  // The name holds terminal commands and a line break, and it is put first so that it falls within
  // the ten names that are listed.
  summary.Failed.push_back("/card/\x1b]0;title\x07\nforged.JPG");
  // Adds eleven more names, twelve in all: ten are listed and "... and 2 more" stands for the
  // rest.
  for (int i = 2; i <= 12; ++i) summary.Failed.push_back(fmt::format("/card/IMG_{}.JPG", i));

  const std::string text =
      state.VerifySummary({12, 1, 11, 0, 0, 0, 0}, summary, Error("copy failed"));

  // Searches the whole text, so a raw escape character in any section fails, not just in the list
  // of failed copies.
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_THAT(text, EndsWith("- skipped existing targets: 1\n"
                             "- cleanup eligible: 0\n"
                             "\n"
                             "Not copied (the copy failed):\n"
                             "- /card/\\x1b]0;title\\a\\nforged.JPG\n"
                             "- /card/IMG_2.JPG\n- /card/IMG_3.JPG\n- /card/IMG_4.JPG\n"
                             "- /card/IMG_5.JPG\n- /card/IMG_6.JPG\n- /card/IMG_7.JPG\n"
                             "- /card/IMG_8.JPG\n- /card/IMG_9.JPG\n- /card/IMG_10.JPG\n"
                             "- ... and 2 more\n"
                             "\n"
                             "Cleanup not offered: the copy had errors."));

  // All already in the target: no error, nothing failed, and still the reason.
  summary.Failed.clear();
  // With no failed copies that section disappears with its heading, and the reason follows the
  // copy result directly.
  EXPECT_THAT(state.VerifySummary({12, 12, 0, 0, 0, 0, 0}, summary, std::nullopt),
              EndsWith("- cleanup eligible: 0\n"
                       "\n"
                       "Cleanup not offered: all files were already in the target."));
}

// Copies are grouped by the first folder below the target, the day, whatever their segment.
// Skipped files have a line of their own and do not create a day, so the folder "x" is not listed.
TEST_F(WizardStateTest, ImportSummarySaysWhatWentWhere) {
  transfer::ApplySummary summary;
  // The target path and the size of the source are all these records need for this summary: the
  // path gives the day, the size is added to that day's total.
  auto copied = [&](const std::string& target, std::int64_t size) {
    transfer::CopiedFile copy;
    copy.Target = target;
    copy.source.size = size;
    summary.Copied.push_back(copy);
  };
  // This and the next copy lie in different segments of the same day: 3 MiB + 1 MiB give "2 files,
  // 4.00 MiB".
  copied("/albums/2024-06-01_zermatt/2024-06-01_0912-1347_zermatt/IMG_0001.JPG", 3 << 20);
  copied("/albums/2024-06-01_zermatt/2024-06-01_1500-1510_taesch/IMG_0002.JPG", 1 << 20);
  // 5 * 512 MiB is 2.5 GiB. That is more than a 32-bit int can hold, so the shift has to be done
  // in 64 bits.
  copied("/albums/2024-06-02_zermatt/2024-06-02_0800-0900_zermatt/MVI_0003.MP4",
         std::int64_t{5} << 29);
  summary.SkippedExisting.push_back({"/card/IMG_0004.JPG", "/albums/x/y/IMG_0004.JPG"});

  // The number of deleted files is handed in by the caller and not worked out from the summary,
  // which is why 3 can stand here beside skipped and copied files alike.
  EXPECT_EQ(importSummary("/albums", summary, 3),
            "Imported into /albums:\n"
            "- 2024-06-01_zermatt: 2 files, 4.00 MiB\n"
            "- 2024-06-02_zermatt: 1 files, 2.50 GiB\n"
            "Already in the target (skipped): 1 files\n"
            "Deleted from the card: 3 files\n");
  // No number for the deleted files is shown as "none". An empty summary still gives a line under
  // the heading, "- nothing new".
  EXPECT_EQ(importSummary("/albums", {}, std::nullopt),
            "Imported into /albums:\n"
            "- nothing new\n"
            "Already in the target (skipped): 0 files\n"
            "Deleted from the card: none\n");
}

}  // namespace
}  // namespace vandrel::cli

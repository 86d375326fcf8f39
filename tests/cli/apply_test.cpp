// `vandrel apply` with standard output not a terminal (a pipe): the prompts,
// the messages, the exit status and the files it leaves in the target.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>
#include <set>

#include "apply_card.h"
#include "base/format_bytes.h"
#include "child_process.h"

namespace vandrel::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The last count line, "Copied 5 of 5 files (87.98 KiB in 0:00, 1.20 MiB/s)",
// differs with the machine's pace: it is taken out of the output here, and
// looked at by a test of its own.
const std::regex kAmountsLine(R"(Copied \d+ of \d+ files \([^\n]*/s\)\n)");

ChildResult withoutAmounts(ChildResult result) {
  result.out = std::regex_replace(result.out, kAmountsLine, "");
  return result;
}

// Runs the binary with `input` on standard input and its standard output
// going into a pipe, without the last count line.
ChildResult applyThroughPipe(const ApplyCard& card, std::vector<std::string> args,
                             const std::string& input,
                             const std::map<std::string, std::optional<std::string>>& env = {}) {
  const std::string inputFile = card.dir.path("input");
  writeFile(inputFile, input);
  std::vector<std::string> shellArgs = {
      "-c", R"(set -o pipefail; "$0" "$@" < ")" + inputFile + R"(" | cat)", VANDREL_BINARY,
      "apply"};
  const auto options = card.options();
  shellArgs.insert(shellArgs.end(), options.begin(), options.end());
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return withoutAmounts(runChild("/bin/bash", shellArgs, env));
}

// The plan summary of the usual card, with its size as the scan meets it.
const std::string& planSummary() {
  static const std::string text = [] {
    const ApplyCard card;
    std::uintmax_t bytes = 0;
    for (const auto& [target, source] : card.expected()) {
      bytes += fs::file_size(card.sourceFile(source));
    }
    return "Plan summary: 2 days, 2 segments, 5 files, 0 geocode requests\nTotal size: " +
           formatBytes(static_cast<std::int64_t>(bytes)) + "\n";
  }();
  return text;
}
const std::string kCopying = "Copying " + kDay1 + " ...\nCopying " + kDay2 + " ...\n";

// How a run without --verify ends on the usual card: every file stays, none
// of them read back.
std::string noneReadBack(bool collision = true) {
  return std::string(
             "Left on the card:\n"
             "- No copy read back in this run: 5 files: 100CANON/IMG_0001.JPG, "
             "100CANON/IMG_0002.JPG, ") +
         (collision ? "101CANON/IMG_0001.JPG" : "101CANON/IMG_0003.JPG") +
         " and 2 more\n"
         "Safe to format: no — 5 files stay on the card (see above)\n";
}
const std::string kSafeToFormat =
    "Left on the card: nothing without a verified copy\n"
    "Safe to format: yes — every file on the card has a verified copy\n";

TEST(ApplyPipe, CopiesEveryFileThenFindsThemAllThereOnTheNextRun) {
  ApplyCard card;
  const auto first = applyThroughPipe(card, {}, "");
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, planSummary() + "Collision mode: suffix\n" + kCopying +
                           "Copied 5 of 5 files\nApply finished successfully.\n" + noneReadBack());
  EXPECT_THAT(first.err, IsEmpty());
  card.expectAllCopied();

  const auto second = applyThroughPipe(card, {}, "");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_THAT(second.out,
              HasSubstr("Imported before: 5 files (not copied again; --reimport copies them)\n"));
  EXPECT_THAT(second.out, HasSubstr("Copied 0 of 0 files\nApply finished successfully.\n"));
  card.expectAllCopied();
}

TEST(ApplyPipe, PromptsDecideWhetherAndHowToCopy) {
  const std::string askSuffix =
      "Detected 1 filename collisions across segments.\n"
      "Use suffix strategy (_2, _3, ...) for this run? type 'yes' to continue: ";
  const std::string proceed = "Proceed with copy? type 'yes' to continue: ";
  const std::string success = "Copied 5 of 5 files\nApply finished successfully.\n";
  const std::string successNoCollision = success + noneReadBack(false);
  struct Case {
    std::string name;
    bool collision;
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    std::string out;      // standard output, exactly
    std::string error{};  // the error, when it fails
  };
  const std::vector<Case> cases = {
      {"ask with collisions, YES among spaces, then yes to the confirmation",
       true,
       {"--collision-mode", "ask", "--confirm"},
       "  YES \t\nyes\n",
       0,
       planSummary() + "Collision mode: ask\n" + askSuffix + proceed + kCopying + success +
           noneReadBack()},
      {"ask with collisions, answered y",
       true,
       {"--collision-mode", "ask"},
       "y\n",
       1,
       planSummary() + "Collision mode: ask\n" + askSuffix,
       "aborted due to filename collisions"},
      {"ask without collisions asks nothing",
       false,
       {"--collision-mode", "ask"},
       "",
       0,
       planSummary() + "Collision mode: ask\n" + kCopying + successNoCollision},
      {"fail with collisions fails before any prompt",
       true,
       {"--collision-mode", "fail", "--confirm"},
       "yes\n",
       1,
       planSummary() + "Collision mode: fail\n",
       "detected 1 filename collisions; rerun with --collision-mode=suffix or "
       "--collision-mode=ask"},
      {"confirmation declined",
       true,
       {"--confirm"},
       "no\n",
       0,
       planSummary() + "Collision mode: suffix\n" + proceed + "Cancelled.\n"},
      {"input ends before the newline",
       true,
       {"--confirm"},
       "yes",
       1,
       planSummary() + "Collision mode: suffix\n" + proceed,
       "EOF"},
      {"--yes skips the confirmation",
       true,
       {"--confirm", "--yes"},
       "",
       0,
       planSummary() + "Collision mode: suffix\n" + kCopying + success + noneReadBack()},
      {"--yes alone changes nothing",
       true,
       {"--yes"},
       "",
       0,
       planSummary() + "Collision mode: suffix\n" + kCopying + success + noneReadBack()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyCard card(c.collision);
    const auto result = applyThroughPipe(card, c.args, c.input);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, c.out);
    if (c.error.empty()) {
      EXPECT_THAT(result.err, IsEmpty());
    } else {
      EXPECT_THAT(result.err, StartsWith("Error: " + c.error + "\n"));
    }
    if (c.out.find(success) != std::string::npos) {
      card.expectAllCopied();
    } else {
      card.expectCopied({});
    }
  }
}

TEST(ApplyPipe, EmptyCardNeedsNoAnswer) {
  ApplyCard card;
  fs::remove_all(card.source());
  fs::create_directories(card.source() + "/100CANON");
  const auto result = applyThroughPipe(card, {"--confirm"}, "");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "No media files found. Nothing to copy.\n" + kSafeToFormat);
}

TEST(ApplyPipe, ScanWarningsAreCountedNotListed) {
  ApplyCard card;
  for (const char* name : {"IMG_0101.JPG", "IMG_0102.JPG", "IMG_0103.JPG"}) {
    fs::create_symlink(card.dir.path("gone.jpg"), card.source() + "/100CANON/" + name);
  }
  const auto result = applyThroughPipe(card, {"--confirm"}, "no\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("\nWarnings during scan: 3\nProceed with copy?"));
  EXPECT_THAT(result.out, Not(HasSubstr("IMG_0101")));
}

TEST(ApplyPipe, FailedCopiesAreReportedAndTheOthersKept) {
  ApplyCard card;
  const std::string bin = card.dir.path("bin");
  // rclone that refuses one file and copies the rest for real.
  writeScript(bin + "/rclone",
              "case \"$2\" in *IMG_0002.JPG) echo 'disk on fire' >&2; exit 3;; esac\n"
              "exec /usr/bin/rclone \"$@\"");
  const auto result = applyThroughPipe(card, {"--copier", "rclone"}, "",
                                       {{"PATH", bin + ":" + std::getenv("PATH")}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, planSummary() + "Collision mode: suffix\nCopying " + kDay1 +
                            " ...\nWarning: copy failed: IMG_0002.JPG\nCopying " + kDay2 +
                            " ...\nCopied 4 of 5 files\n" + noneReadBack());
  const std::string message = "copy " + card.sourceFile("DCIM/100CANON/IMG_0002.JPG") + " -> " +
                              card.targetFile(kSeg1 + "/IMG_0002.JPG");
  EXPECT_THAT(result.err, StartsWith("Error: " + message));
  EXPECT_THAT(result.err, HasSubstr("(disk on fire)\n"));
  card.expectCopied({kSeg1 + "/IMG_0001.JPG", kSeg1 + "/IMG_0001_2.JPG", kSeg2 + "/IMG_0003.JPG",
                     kSeg2 + "/MVI_0004.MP4"});
}

// Starts `vandrel apply` with `args` and the card's options as a job of
// its own, sends it `signal` once a file named like `pattern` below
// `folder` holds data, and returns what the shell then printed: "status
// <code>". The program's output goes to the card's files "out" and "err".
ChildResult signalWhileWriting(const ApplyCard& card, std::vector<std::string> args,
                               const std::string& folder, const std::string& pattern,
                               const std::string& signal,
                               std::map<std::string, std::optional<std::string>> env = {}) {
  const std::string script = R"sh(
      set -m  # a background job of its own, which SIGINT reaches
      "$0" "$@" > "$OUT" 2> "$ERR" &
      for i in $(seq 3000); do
        [ -n "$(find "$TARGET" -name "$PATTERN" -size +0c 2>/dev/null)" ] && break
        sleep 0.01
      done
      kill -"$SIGNAL" $!
      wait $!
      echo "status $?")sh";
  args.insert(args.begin(), {"-c", script, VANDREL_BINARY, "apply"});
  const auto options = card.options();
  args.insert(args.end(), options.begin(), options.end());
  env.insert({{"OUT", card.dir.path("out")},
              {"ERR", card.dir.path("err")},
              {"TARGET", folder},
              {"PATTERN", pattern},
              {"SIGNAL", signal}});
  return runChild("/bin/bash", args, env);
}

// ctrl+c on a piped apply: the copy in progress is cancelled and removed,
// and the program ends by SIGINT, so the shell sees 130.
TEST(ApplyPipe, InterruptCancelsTheCopyAndEndsTheProgramByIt) {
  for (const std::string copier : {"builtin", "rclone"}) {
    SCOPED_TRACE(copier);
    ApplyCard card;
    card.makeVideoLarge();
    const auto result =
        signalWhileWriting(card, {"--copier", copier}, card.target(), "*MVI_0004*", "INT");
    EXPECT_EQ(result.out, "status 130\n") << result.err;
    EXPECT_THAT(readFile(card.dir.path("out")), HasSubstr("Copied 4 of 5 files\n"));
    // The card as the stop left it: no copy was read back.
    EXPECT_THAT(readFile(card.dir.path("out")),
                HasSubstr("Safe to format: no — 5 files stay on the card (see above)\n"));
    EXPECT_EQ(readFile(card.dir.path("err")), "Cancelled.\n");
    card.expectCopied({kSeg1 + "/IMG_0001.JPG", kSeg1 + "/IMG_0001_2.JPG", kSeg1 + "/IMG_0002.JPG",
                       kSeg2 + "/IMG_0003.JPG"});
    EXPECT_TRUE(card.noProcessWorksOnTheTarget());
  }
}

// Hidden files below `root` named like our temporary files.
std::vector<std::string> temporaryFilesBelow(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.') && name.find(".vandrel-") != std::string::npos) {
      found.push_back(entry.path().lexically_relative(root).string());
    }
  }
  std::ranges::sort(found);
  return found;
}

// Runs xxhsum -c on a day folder's checksum list, from inside the folder.
ChildResult checkDayFolder(const ApplyCard& card, const std::string& day) {
  return runChild("/bin/bash",
                  {"-c", "cd \"$0\" && xxhsum -c " + std::string(transfer::kChecksumListName),
                   card.targetFile(day)});
}

// Every day folder's checksum list names each photo and video in it, and
// the standard tool finds them all intact.
void expectChecksumListsComplete(const ApplyCard& card) {
  std::map<std::string, std::vector<std::string>> byDay;
  for (const auto& [path, content] : card.targetFiles()) {
    const std::size_t slash = path.find('/');
    byDay[path.substr(0, slash)].push_back(path.substr(slash + 1));
  }
  for (auto& [day, files] : byDay) {
    const ChildResult checked = checkDayFolder(card, day);
    EXPECT_EQ(checked.exitCode, 0) << day << "\n" << checked.out << checked.err;
    std::vector<std::string> listed;
    std::istringstream lines(readFile(card.targetFile(day + "/" + transfer::kChecksumListName)));
    for (std::string line; std::getline(lines, line);) listed.push_back(line.substr(34));
    std::ranges::sort(listed);
    EXPECT_EQ(listed, files) << day;
  }
}

// A run killed outright (kill -9, a power cut) leaves its temporary file;
// the next run clears it and imports what is missing.
TEST(ApplyPipe, RunAfterAKilledRunClearsItsTemporaryFileAndImportsEverything) {
  ApplyCard card;
  const std::string video = card.sourceFile("DCIM/101CANON/MVI_0004.MP4");
  const auto smallSize = fs::file_size(video);
  card.makeVideoLarge();
  const auto killed =
      signalWhileWriting(card, {"--yes"}, card.target(), ".MVI_0004.MP4.vandrel-*", "KILL");
  ASSERT_EQ(killed.out, "status 137\n") << killed.err;
  ASSERT_EQ(temporaryFilesBelow(card.target()).size(), 1u);
  // The rerun need not copy gigabytes: the video gets its first size back,
  // and its time.
  const auto mtime = fs::last_write_time(video);
  fs::resize_file(video, smallSize);
  fs::last_write_time(video, mtime);

  const auto rerun = applyThroughPipe(card, {"--yes"}, "");

  EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
  EXPECT_THAT(rerun.out, HasSubstr("Imported before: 4 files"));
  EXPECT_THAT(rerun.out, HasSubstr("Copied 1 of 1 files\nApply finished successfully.\n"));
  card.expectAllCopied();
  EXPECT_THAT(temporaryFilesBelow(card.target()), IsEmpty());
  // The killed run never wrote its lists; the rerun lists every file.
  expectChecksumListsComplete(card);
}

// Where the target's file system has neither an exclusive rename nor hard
// links, the copier claims the name with an empty file and then moves the
// copy onto it; a run that died in between left both. The next run must
// not take the empty file for the photo (nor for another one: "target size
// mismatch" for ever), but copy the photo again. Names merely like ours stay.
TEST(ApplyPipe, RunReplacesAnEmptyClaimThatADeadRunLeft) {
  ApplyCard card;
  const std::string photo = card.sourceFile("DCIM/101CANON/IMG_0003.JPG");
  const std::string folder = card.targetFile(kSeg2);
  writeFile(folder + "/IMG_0003.JPG", "");
  writeFile(folder + "/.IMG_0003.JPG.vandrel-Cl4im0", readFile(photo));
  writeFile(folder + "/.IMG_0003.JPG.vandrel-toolong1", "not ours");
  fs::create_symlink(photo, folder + "/.MVI_0004.MP4.vandrel-Lnk123");

  const auto result = applyThroughPipe(card, {"--yes"}, "");

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, planSummary() + "Collision mode: suffix\n" + kCopying +
                            "Copied 5 of 5 files\nApply finished successfully.\n" + noneReadBack());
  EXPECT_EQ(readFile(folder + "/IMG_0003.JPG"), readFile(photo));
  EXPECT_EQ(temporaryFilesBelow(card.target()),
            (std::vector<std::string>{kSeg2 + "/.IMG_0003.JPG.vandrel-toolong1",
                                      kSeg2 + "/.MVI_0004.MP4.vandrel-Lnk123"}));
  EXPECT_EQ(readFile(folder + "/.IMG_0003.JPG.vandrel-toolong1"), "not ours");
  EXPECT_TRUE(fs::is_symlink(folder + "/.MVI_0004.MP4.vandrel-Lnk123"));
}

// Two cards with the same file names into one target at once would count
// each other's photos as their own: the second run fails at once.
TEST(ApplyPipe, SecondRunIntoTheSameTargetFailsAtOnce) {
  ApplyCard card;
  fs::create_directories(card.target());
  const int held = ::open(card.target().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const auto result = applyThroughPipe(card, {}, "");
  ::close(held);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err,
              StartsWith("Error: target " + card.target() + " is in use by another vandrel run\n"));
  card.expectCopied({});
}

// A target this user may not write to is refused before anything is
// copied, with one error that names it. Root may write anywhere, so as root
// the run is made as nobody.
TEST(ApplyPipe, AnUnwritableTargetIsRefusedBeforeCopying) {
  ApplyCard card;
  const std::string parent = card.folderOthersMayNotWrite("readonly");
  const std::string target = parent + "/albums";
  std::vector<std::string> args = asOrdinaryUser();
  args.insert(args.end(), {VANDREL_BINARY, "apply", "--yes", "--source", card.source(), "--target",
                           target, "--geocoder", "none", "--geocode-cache", ""});
  const std::string program = args.front();
  args.erase(args.begin());
  const ChildResult result = runChild(program, args);
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_THAT(result.err, StartsWith("Error: target \"" + target +
                                     "\" is not writable (it would be created in \"" + parent +
                                     "\"): permission denied\n"));
  EXPECT_THAT(result.out, IsEmpty());
  EXPECT_FALSE(fs::exists(target));
}

// Another camera's IMG_0003.JPG in the segment's folder is left alone; the
// card's is stored beside it under the next free name.
TEST(ApplyPipe, AnotherFileOfTheSameNameIsLeftAloneAndThePhotoStoredBesideIt) {
  ApplyCard card;
  const std::string occupied = card.targetFile(kSeg2 + "/IMG_0003.JPG");
  writeFile(occupied, "someone else's photo");
  const auto result = applyThroughPipe(card, {}, "");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Copied 5 of 5 files\n"));
  EXPECT_EQ(readFile(occupied), "someone else's photo");
  EXPECT_EQ(readFile(card.targetFile(kSeg2 + "/IMG_0003_2.JPG")),
            readFile(card.sourceFile("DCIM/101CANON/IMG_0003.JPG")));
}

// The journal is only a hint: a card file counts as imported only while a
// copy of its size is in the album. A journal copied into an empty album,
// or a line naming some other file as a photo's copy, imports nothing away.
TEST(ApplyPipe, TheJournalAloneCountsNoFileAsImported) {
  ApplyCard card;
  ASSERT_EQ(applyThroughPipe(card, {}, "").exitCode, 0);
  const std::string empty = card.dir.path("empty-album");
  fs::create_directories(empty);
  fs::copy(card.targetFile(".vandrel"), empty + "/.vandrel", fs::copy_options::recursive);

  const auto copied = applyThroughPipe(card, {"--target", empty}, "");
  EXPECT_EQ(copied.exitCode, 0) << copied.err;
  EXPECT_THAT(copied.out, StartsWith("Warning: the album's journal knows 5 files of this card, "
                                     "but none of their copies is in the album (was its .vandrel "
                                     "folder copied from another album?)\n"));
  EXPECT_THAT(copied.out, HasSubstr("Imported before, no longer in the album: 5 (culled or "
                                    "moved; --reimport copies them)\n"));
  EXPECT_THAT(copied.out, Not(HasSubstr("Imported before: ")));
  const auto reimported = applyThroughPipe(card, {"--target", empty, "--reimport"}, "");
  EXPECT_EQ(reimported.exitCode, 0) << reimported.err;
  EXPECT_EQ(testing::albumFiles(empty).size(), 5u);

  // One copy swapped for an unrelated small file under its name.
  writeFile(card.targetFile(kSeg1 + "/IMG_0002.JPG"), std::string(100, 'x'));
  const auto forged = applyThroughPipe(card, {}, "");
  EXPECT_EQ(forged.exitCode, 0) << forged.err;
  EXPECT_THAT(forged.out, HasSubstr("Imported before: 4 files"));
  EXPECT_THAT(forged.out, HasSubstr("Imported before, no longer in the album: 1 "));
  EXPECT_THAT(forged.out, Not(HasSubstr("Warning: the album's journal")));
}

// Without its journal an album still knows its copies, suffixed names
// among them: runs after it store nothing twice.
TEST(ApplyPipe, WithoutAJournalNothingIsStoredTwice) {
  ApplyCard card;
  ASSERT_EQ(applyThroughPipe(card, {}, "").exitCode, 0);
  for (int run = 0; run < 2; ++run) {
    fs::remove_all(card.targetFile(".vandrel"));
    const auto again = applyThroughPipe(card, {}, "");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    card.expectAllCopied();
  }
}

// The laptop flew home: the same card imported again under another time
// zone finds every file imported before, and stores nothing twice.
TEST(ApplyPipe, ACardImportedAgainInAnotherZoneIsKnown) {
  ApplyCard card;
  ASSERT_EQ(applyThroughPipe(card, {}, "", {{"TZ", "Europe/Zurich"}}).exitCode, 0);
  const auto album = card.targetFiles();

  const auto again = applyThroughPipe(card, {}, "", {{"TZ", "America/New_York"}});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("Imported before: 5 files"));
  EXPECT_THAT(again.out, HasSubstr("Copied 0 of 0 files\n"));
  EXPECT_EQ(card.targetFiles(), album);
}

// A twin camera's card: the same names, sizes and capture times, other
// pictures. They are other photos, imported beside the first card's.
TEST(ApplyPipe, ASecondCardsOtherPhotosOfTheSameNamesAreImported) {
  ApplyCard card;
  ASSERT_EQ(applyThroughPipe(card, {}, "").exitCode, 0);
  const auto firstCard = card.targetFiles();
  for (const auto& [target, source] : card.expected()) {
    const std::string path = card.sourceFile(source);
    const auto mtime = fs::last_write_time(path);
    std::string bytes = readFile(path);
    bytes[bytes.size() - 3] ^= 0x55;
    writeFile(path, bytes);
    fs::last_write_time(path, mtime);
  }

  const auto twin = applyThroughPipe(card, {}, "");
  EXPECT_EQ(twin.exitCode, 0) << twin.out << twin.err;
  EXPECT_THAT(twin.out, Not(HasSubstr("Imported before")));
  const auto album = card.targetFiles();
  EXPECT_EQ(album.size(), 2 * firstCard.size());
  std::set<std::string> contents;
  for (const auto& [path, content] : album) contents.insert(content);
  for (const auto& [target, source] : card.expected()) {
    EXPECT_TRUE(contents.contains(readFile(card.sourceFile(source)))) << source;
    EXPECT_EQ(album.at(target), firstCard.at(target)) << "overwritten: " << target;
  }
  expectChecksumListsComplete(card);
}

// The album's own folders are never followed out of it: a segment folder
// that is a link is refused, and nothing is written where it points.
TEST(ApplyPipe, ASegmentFolderThatIsALinkIsRefused) {
  ApplyCard card;
  const std::string elsewhere = card.dir.path("elsewhere");
  fs::create_directories(elsewhere);
  fs::create_directories(card.targetFile(kDay1));
  fs::create_directory_symlink(elsewhere, card.targetFile(kSeg1));

  const auto result = applyThroughPipe(card, {"--yes"}, "");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr(card.targetFile(kSeg1) +
                                    " is a symbolic link; vandrel writes nothing through links "
                                    "in the album"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A target bind-mounted from a folder of the card is on the card, though
// no path says so: refused before anything is planned.
TEST(ApplyPipe, ATargetMountedFromInsideTheSourceIsRefused) {
  ApplyCard card;
  const std::string inside = card.sourceFile("DCIM/album");
  fs::create_directories(inside);
  fs::create_directories(card.target());
  if (::mount(inside.c_str(), card.target().c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  }
  const auto result = applyThroughPipe(card, {"--yes"}, "");
  ::umount2(card.target().c_str(), MNT_DETACH);

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("choose a target outside the source"));
  EXPECT_TRUE(fs::is_empty(inside));
}

// A file name from the card reaches apply's lines escaped: it can neither
// steer the terminal nor start a line of its own.
TEST(ApplyPipe, ControlCharactersInNamesAreShownEscaped) {
  ApplyCard card(false);
  const std::string hostile = "IMG\x1b[2J\x1b]0;pwned\x07\nError: forged.JPG";
  const std::string shown = R"(IMG\x1b[2J\x1b]0;pwned\a\nError: forged.JPG)";
  ASSERT_TRUE(testing::writeJpeg(card.sourceFile("DCIM/100CANON/" + hostile),
                                 {.dateTimeOriginal = "2024:06:01 09:40:00"}));
  // Of the photo's size, so that only its bytes tell it apart; an hour
  // older, so that it cannot pass for a copy made before the journal.
  const std::string photo = card.sourceFile("DCIM/100CANON/" + hostile);
  const std::string other = card.targetFile(kSeg1 + "/" + hostile);
  writeFile(other, std::string(fs::file_size(photo), 'x'));
  fs::last_write_time(other, fs::last_write_time(photo) - std::chrono::hours(1));
  const auto result = applyThroughPipe(card, {}, "");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out,
              HasSubstr("Warning: " + shown +
                        ": another file of that name and size is in the album, left "
                        "as it is (" +
                        card.targetFile(kSeg1 + "/" + shown) + "); stored beside it as " +
                        R"(IMG\x1b[2J\x1b]0;pwned\a\nError: forged_2.JPG)" + "\n"));
  for (const std::string& output : {result.out, result.err}) {
    EXPECT_THAT(output, Not(HasSubstr("\x1b")));
    EXPECT_THAT(output, Not(HasSubstr("\x07")));
  }
}

// An rclone that copies for real and then changes one byte of the copy of
// IMG_0002.JPG, as a disk that stores other bytes under the right size.
std::map<std::string, std::optional<std::string>> corruptingRclone(const ApplyCard& card) {
  const std::string bin = card.dir.path("bin");
  writeScript(bin + "/rclone",
              "/usr/bin/rclone \"$@\" || exit\n"
              "case \"$2\" in *IMG_0002.JPG) printf X | dd of=\"$3\" bs=1 seek=100 "
              "conv=notrunc status=none;; esac");
  return {{"PATH", bin + ":" + std::getenv("PATH")}};
}

TEST(ApplyPipe, VerifyReadsEveryCopyBackAndTheListsCheckWithTheStandardTool) {
  ApplyCard card;
  const auto first = applyThroughPipe(card, {"--yes", "--verify"}, "");
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("Copied 5 of 5 files\nVerified 5 of 5 copies by content\n"
                                   "Apply finished successfully.\n" +
                                   kSafeToFormat));
  card.expectAllCopied();
  for (const std::string& day : {kDay1, kDay2}) {
    const ChildResult checked = checkDayFolder(card, day);
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  }

  // A second run skips every file and keeps every line; what the journal
  // says of the copies proves nothing now, so they are read back again.
  const auto second = applyThroughPipe(card, {"--verify"}, "");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("Verified 5 of 5 copies by content\n"));
  const ChildResult again = checkDayFolder(card, kDay1);
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_THAT(again.out, HasSubstr("IMG_0001_2.JPG: OK"));

  // Years later, one changed byte, its time kept as a failing disk would:
  // the standard tool finds it, and so does the next verifying run, which
  // names it, fails and leaves it as it is.
  const std::string photo = card.targetFile(kSeg1 + "/IMG_0002.JPG");
  const auto mtime = fs::last_write_time(photo);
  std::string bytes = readFile(photo);
  bytes[bytes.size() / 2] ^= 1;
  writeFile(photo, bytes);
  fs::last_write_time(photo, mtime);
  const ChildResult altered = checkDayFolder(card, kDay1);
  EXPECT_NE(altered.exitCode, 0);
  EXPECT_THAT(altered.out, HasSubstr("IMG_0002.JPG: FAILED"));
  const auto third = applyThroughPipe(card, {"--verify"}, "");
  EXPECT_EQ(third.exitCode, 1);
  EXPECT_THAT(third.out, HasSubstr("Content mismatch: " + photo +
                                   "\n"
                                   "Verified 4 of 5 copies by content\n"));
  EXPECT_THAT(third.err, StartsWith("Error: 1 of 5 copies were not verified by content\n"));
  EXPECT_EQ(readFile(photo), bytes);

  // Imported again, a good copy goes beside the bad one, which stays as it
  // is but leaves the list; nothing else is stored twice.
  const auto replaced = applyThroughPipe(card, {"--yes", "--verify", "--reimport"}, "");
  EXPECT_EQ(replaced.exitCode, 0) << replaced.out << replaced.err;
  EXPECT_THAT(replaced.out, HasSubstr("IMG_0002.JPG: another file of that name and size is in "
                                      "the album, left as it is (" +
                                      photo + "); stored beside it as IMG_0002_2.JPG\n"));
  EXPECT_EQ(readFile(photo), bytes);
  EXPECT_EQ(readFile(card.targetFile(kSeg1 + "/IMG_0002_2.JPG")),
            readFile(card.sourceFile("DCIM/100CANON/IMG_0002.JPG")));
  EXPECT_EQ(card.targetFiles().size(), 6u);
  const ChildResult relisted = checkDayFolder(card, kDay1);
  EXPECT_EQ(relisted.exitCode, 0) << relisted.out << relisted.err;
  EXPECT_THAT(relisted.out, Not(HasSubstr("IMG_0002.JPG:")));
  const auto after = applyThroughPipe(card, {"--verify"}, "");
  EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
}

TEST(ApplyPipe, VerifyNamesACopyThatDoesNotReadBackAsItsSourceAndFails) {
  ApplyCard card;
  const auto result = applyThroughPipe(card, {"--yes", "--verify", "--copier", "rclone"}, "",
                                       corruptingRclone(card));
  EXPECT_EQ(result.exitCode, 1);
  const std::string copy = card.targetFile(kSeg1 + "/IMG_0002.JPG");
  EXPECT_THAT(result.out, HasSubstr("Warning: content mismatch: IMG_0002.JPG\n"
                                    "Copied 5 of 5 files\n"
                                    "Content mismatch: " +
                                    copy +
                                    "\n"
                                    "Verified 4 of 5 copies by content\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("Apply finished successfully.")));
  EXPECT_THAT(result.err, StartsWith("Error: 1 of 5 copies were not verified by content\n"));
}

// A photo written onto the card, of its own size so that it is like no
// other.
void shoot(const ApplyCard& card, const std::string& relative, const LocalDateTime& when,
           std::int64_t size) {
  ASSERT_TRUE(testing::writeJpeg(card.sourceFile(relative),
                                 {.dateTimeOriginal = testing::exifTime(when)}, {.size = size}));
}

// Importing into an album that holds earlier imports: each case changes the
// card or the album between two runs, and the album must end with every
// photo once, in the folders it already had.
TEST(ApplyPipe, ImportingAgainAddsOnlyWhatIsNewIntoTheFoldersThereAre) {
  const std::string seg1 = "2024-06-01_0912-1000_no_gps";
  const std::string morning = kDay1 + "/2024-06-01_0912-0930_no_gps";
  struct Case {
    const char* name;
    std::function<void(const ApplyCard&)> before;   // ahead of the first run
    std::function<void(const ApplyCard&)> between;  // between the runs
    std::vector<std::string> args;                  // of the second run
    std::string line;                               // in its output
    std::map<std::string, std::string> added;       // copy -> source, by the second run
    std::vector<std::string> gone;                  // copies the album has no more
    std::string renamedDay = {};                    // the user's name for kDay1 between the runs
  };
  const std::vector<Case> cases = {
      {"the morning, then the whole card",
       [](const ApplyCard& card) {
         fs::rename(card.sourceFile("DCIM/101CANON"), card.dir.path("later"));
       },
       [](const ApplyCard& card) {
         fs::rename(card.dir.path("later"), card.sourceFile("DCIM/101CANON"));
       },
       {},
       "Imported before: 2 files (not copied again; --reimport copies them)\n",
       {{morning + "/IMG_0005.JPG", "DCIM/101CANON/IMG_0005.JPG"},
        {kSeg2 + "/IMG_0003.JPG", "DCIM/101CANON/IMG_0003.JPG"},
        {kSeg2 + "/MVI_0004.MP4", "DCIM/101CANON/MVI_0004.MP4"}},
       {}},
      {"a second camera's card of the same day",
       nullptr,
       [](const ApplyCard& card) {
         fs::rename(card.source(), card.dir.path("first-card"));
         shoot(card, "DCIM/100NIKON/DSC_0100.JPG", {2024, 6, 1, 9, 45, 0}, 31000);
         shoot(card, "DCIM/100NIKON/DSC_0101.JPG", {2024, 6, 1, 18, 0, 0}, 32000);
       },
       {},
       "Plan summary: 1 days, 2 segments, 2 files, 0 geocode requests\n",
       {{kSeg1 + "/DSC_0100.JPG", "DCIM/100NIKON/DSC_0100.JPG"},
        {kDay1 + "/2024-06-01_1800-1800_no_gps/DSC_0101.JPG", "DCIM/100NIKON/DSC_0101.JPG"}},
       {}},
      {"a second camera's photo a little after the outing",
       nullptr,
       [](const ApplyCard& card) {
         fs::rename(card.source(), card.dir.path("first-card"));
         shoot(card, "DCIM/100NIKON/DSC_0100.JPG", {2024, 6, 1, 11, 25, 0}, 31000);
       },
       {},
       "Plan summary: 1 days, 1 segments, 1 files, 0 geocode requests\n",
       {{kSeg1 + "/DSC_0100.JPG", "DCIM/100NIKON/DSC_0100.JPG"}},
       {}},
      {"a second camera's photo between two outings",
       [](const ApplyCard& card) {
         shoot(card, "DCIM/101CANON/IMG_0007.JPG", {2024, 6, 1, 12, 30, 0}, 33000);
       },
       [](const ApplyCard& card) {
         fs::rename(card.source(), card.dir.path("first-card"));
         shoot(card, "DCIM/100NIKON/DSC_0100.JPG", {2024, 6, 1, 11, 20, 0}, 31000);
       },
       {},
       "Plan summary: 1 days, 1 segments, 1 files, 0 geocode requests\n",
       {{kDay1 + "/2024-06-01_1230-1230_no_gps/DSC_0100.JPG", "DCIM/100NIKON/DSC_0100.JPG"}},
       {}},
      {"a day folder renamed in the album",
       nullptr,
       [](const ApplyCard& card) {
         shoot(card, "DCIM/101CANON/IMG_0006.JPG", {2024, 6, 1, 9, 50, 0}, 31000);
       },
       {},
       "Imported before: 5 files (not copied again; --reimport copies them)\n",
       {{"2024-06-01 Zermatt/" + seg1 + "/IMG_0006.JPG", "DCIM/101CANON/IMG_0006.JPG"}},
       {},
       "2024-06-01 Zermatt"},
      {"a photo deleted from the album",
       nullptr,
       [](const ApplyCard& card) { fs::remove(card.targetFile(kSeg1 + "/IMG_0002.JPG")); },
       {},
       "Imported before: 4 files (not copied again; --reimport copies them)\n"
       "Imported before, no longer in the album: 1 (culled or moved; --reimport copies them)\n",
       {},
       {kSeg1 + "/IMG_0002.JPG"}},
      {"a photo deleted from the album, then --reimport",
       nullptr,
       [](const ApplyCard& card) { fs::remove(card.targetFile(kSeg1 + "/IMG_0002.JPG")); },
       {"--reimport"},
       "Copied 1 of 5 files (4 already in the target)\n",
       {},
       {}},
      {"an album made before the journal",
       nullptr,
       [](const ApplyCard& card) { fs::remove_all(card.targetFile(".vandrel")); },
       {},
       "Imported before: 5 files (not copied again; --reimport copies them)\n",
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyCard card(false);
    if (c.before) c.before(card);
    const auto first = applyThroughPipe(card, {"--yes"}, "");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    auto expected = card.targetFiles();
    if (!c.renamedDay.empty()) {
      fs::rename(card.targetFile(kDay1), card.targetFile(c.renamedDay));
      expected = card.targetFiles();
    }
    c.between(card);
    std::vector<std::string> args = {"--yes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto second = applyThroughPipe(card, args, "");
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr(c.line));

    for (const std::string& path : c.gone) expected.erase(path);
    for (const auto& [copy, source] : c.added) expected[copy] = readFile(card.sourceFile(source));
    const auto album = card.targetFiles();
    auto names = [](const std::map<std::string, std::string>& files) {
      std::vector<std::string> list;
      for (const auto& [name, content] : files) list.push_back(name);
      return list;
    };
    EXPECT_EQ(names(album), names(expected));
    EXPECT_TRUE(album == expected);
    expectChecksumListsComplete(card);
  }
}

// Sidecars go beside their photo under its copy's name, a renamed one's
// included, are read back and listed like it; an orphan stays on the card.
TEST(ApplyPipe, SidecarsTravelWithTheirPhotosAndAreReadBack) {
  ApplyCard card;
  card.sidecar("DCIM/100CANON/IMG_0001.XMP", kSeg1 + "/IMG_0001.XMP");
  card.sidecar("DCIM/101CANON/IMG_0001.XMP", kSeg1 + "/IMG_0001_2.XMP");
  card.sidecar("DCIM/101CANON/img_0001.wav", kSeg1 + "/IMG_0001_2.wav");
  card.sidecar("DCIM/100CANON/IMG_0002.JPG.xmp", kSeg1 + "/IMG_0002.JPG.xmp");
  card.sidecar("DCIM/101CANON/MVI_0004.THM", kSeg2 + "/MVI_0004.THM");
  card.sidecar("DCIM/100CANON/IMG_0042.XMP");

  const auto first = applyThroughPipe(card, {"--yes", "--verify"}, "");
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("5 files, 0 geocode requests\n"
                                   "Sidecars: 5 (kept with their photos)\n"));
  EXPECT_THAT(first.out, HasSubstr("Copied 5 of 5 files\nCopied 5 sidecars with their photos\n"
                                   "Verified 10 of 10 copies by content\n"));
  card.expectAllCopied();
  expectChecksumListsComplete(card);
  EXPECT_TRUE(fs::exists(card.sourceFile("DCIM/100CANON/IMG_0042.XMP")));

  const auto second = applyThroughPipe(card, {"--yes", "--verify"}, "");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_THAT(second.out, Not(HasSubstr("Sidecars:")));
  EXPECT_THAT(second.out,
              HasSubstr("Imported before: 5 files (not copied again; --reimport copies them)\n"));
  EXPECT_THAT(second.out, HasSubstr("Copied 0 of 0 files\nVerified 10 of 10 copies by content\n"));
  card.expectAllCopied();
}

// A card imported before sidecars travelled: its sidecars follow their
// photos into the folders they lie in now.
TEST(ApplyPipe, SidecarsOfPhotosImportedBeforeFollowThem) {
  ApplyCard card;
  ASSERT_EQ(applyThroughPipe(card, {"--yes"}, "").exitCode, 0);
  card.sidecar("DCIM/101CANON/IMG_0001.XMP", kSeg1 + "/IMG_0001_2.XMP");

  const auto again = applyThroughPipe(card, {"--yes", "--verify"}, "");
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("Sidecars: 1 (kept with their photos)\n"));
  EXPECT_THAT(again.out, HasSubstr("Copied 0 of 0 files\nCopied 1 sidecars with their photos\n"));
  card.expectAllCopied();
  expectChecksumListsComplete(card);
}

// Files of kinds vandrel does not import are counted by extension, a
// sidecar without its photo is named, and the copies not read back stay
// too; what other systems keep on the card does not count.
TEST(ApplyPipe, EndsWithWhatStaysOnTheCard) {
  ApplyCard card;
  for (const char* other :
       {"DCIM/100CANON/IMG_0001.CTG", "DCIM/100CANON/IMG_0002.CTG", "DCIM/101CANON/MVI_0005.BDM",
        "DCIM/100CANON/._IMG_0001.CTG", "DCIM/.Trashes/501/IMG_0000.CTG"}) {
    writeFile(card.sourceFile(other), "not a photo vandrel imports");
  }
  card.sidecar("DCIM/101CANON/IMG_0009.XMP");

  const auto result = applyThroughPipe(card, {"--yes"}, "");

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(
      result.out.ends_with("Apply finished successfully.\n"
                           "Left on the card:\n"
                           "- Not imported: 3 files (.ctg: 2, .bdm: 1): 100CANON/IMG_0001.CTG, "
                           "100CANON/IMG_0002.CTG, 101CANON/MVI_0005.BDM\n"
                           "- Sidecars without their photo: 1 file: 101CANON/IMG_0009.XMP\n"
                           "- No copy read back in this run: 5 files: 100CANON/IMG_0001.JPG, "
                           "100CANON/IMG_0002.JPG, 101CANON/IMG_0001.JPG and 2 more\n"
                           "Safe to format: no — 9 files stay on the card (see above)\n"))
      << result.out;
  card.expectAllCopied();
}

TEST(ApplyPipe, TheLastLineTellsWhatTheCopyCameTo) {
  ApplyCard card;
  std::vector<std::string> args = {"apply"};
  const auto options = card.options();
  args.insert(args.end(), options.begin(), options.end());
  const ChildResult result = runChild(VANDREL_BINARY, args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::uintmax_t bytes = 0;
  for (const auto& [target, source] : card.expected()) {
    bytes += fs::file_size(card.sourceFile(source));
  }
  const std::string amounts =
      "Copied 5 of 5 files (" + formatBytes(static_cast<std::int64_t>(bytes)) + " in ";
  EXPECT_THAT(result.out, HasSubstr("Copied 5 of 5 files\n" + amounts)) << result.out;
  EXPECT_TRUE(std::regex_search(
      result.out,
      std::regex(
          R"(\(\S+ \S+ in 0:0\d, [0-9.]+ (B|KiB|MiB|GiB)/s\)\nApply finished successfully\.\nLeft on the card:\n)")))
      << result.out;
}

// A checksum list vandrel did not write stays as it is, and the run says so
// without failing: the import journal keeps the hashes.
TEST(ApplyPipe, AChecksumListNotOursIsLeftAloneWithAWarning) {
  ApplyCard card;
  ASSERT_EQ(applyThroughPipe(card, {"--yes"}, "").exitCode, 0);
  const std::string list = card.targetFile(kDay1 + "/" + transfer::kChecksumListName);
  const std::string notOurs = "# checked by hand\n" + readFile(list);
  writeFile(list, notOurs);

  const auto second = applyThroughPipe(card, {"--yes"}, "");

  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("Warning: checksum list " + list +
                                    " is not vandrel's (line 1); left alone, the import journal "
                                    "keeps the hashes\n"));
  EXPECT_THAT(second.out, HasSubstr("Apply finished successfully.\n"));
  EXPECT_EQ(readFile(list), notOurs);
}

// A backup folder beside the album: the copies that apply --backup left
// there, relative path -> content, the checksum lists aside.
std::map<std::string, std::string> backupFiles(const std::string& backup) {
  return testing::albumFiles(backup);
}

TEST(ApplyBackup, MirrorsTheAlbumAndReadsBackEveryCopy) {
  ApplyCard card;
  const std::string backup = card.dir.path("backup");
  fs::create_directory(backup);
  const auto result = applyThroughPipe(card, {"--yes", "--verify", "--backup", backup}, "");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Collision mode: suffix\nBackup: " + backup + "\n"));
  EXPECT_THAT(result.out, HasSubstr("Verified 5 of 5 copies by content\nBackup " + backup +
                                    ": 5 copied, 0 already there, 0 failed\n"
                                    "Verified 5 of 5 copies by content\n"
                                    "Apply finished successfully.\n" +
                                    kSafeToFormat));
  card.expectAllCopied();
  EXPECT_EQ(backupFiles(backup), card.targetFiles());
  for (const std::string& day : {kDay1, kDay2}) {
    const ChildResult checked = runChild(
        "/bin/bash", {"-c", "cd \"$0\" && xxhsum -c " + std::string(transfer::kChecksumListName),
                      backup + "/" + day});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  }
  EXPECT_TRUE(fs::is_directory(backup + "/.vandrel/journal"));
}

// A backup disk that was not plugged in catches up on the next run, which
// copies nothing into the album; the card stays unsafe to format until it
// has.
TEST(ApplyBackup, MissingOnTheFirstRunCatchesUpOnTheNext) {
  ApplyCard card;
  const std::string backup = card.dir.path("backup");
  const auto first = applyThroughPipe(card, {"--yes", "--verify", "--backup", backup}, "");
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_THAT(first.out, StartsWith("Warning: backup " + backup +
                                    ": the folder is not there; its files are not backed up\n"));
  EXPECT_THAT(first.out, HasSubstr("Safe to format: no — 5 files stay on the card"));
  EXPECT_FALSE(fs::exists(backup));
  card.expectAllCopied();

  fs::create_directory(backup);
  const auto second = applyThroughPipe(card, {"--yes", "--verify", "--backup", backup}, "");
  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("Copied 0 of 0 files\n"));
  EXPECT_THAT(second.out, HasSubstr("Backup " + backup +
                                    ": 5 copied, 0 already there, 0 failed\n"
                                    "Backed up now: 5 files the backup lacked\n"
                                    "Verified 5 of 5 copies by content\n"
                                    "Apply finished successfully.\n" +
                                    kSafeToFormat));
  EXPECT_EQ(backupFiles(backup), card.targetFiles());

  const auto third = applyThroughPipe(card, {"--yes", "--backup", backup}, "");
  EXPECT_EQ(third.exitCode, 0) << third.out << third.err;
  EXPECT_THAT(third.out, HasSubstr("Backup " + backup + ": 0 copied, 5 already there, 0 failed\n"));
}

// One changed byte in the backup, its time kept as a failing disk would:
// the verifying run names it, fails, and keeps the card unsafe to format.
TEST(ApplyBackup, ACorruptedBackupCopyIsNamedAndKeepsTheCard) {
  ApplyCard card;
  const std::string backup = card.dir.path("backup");
  fs::create_directory(backup);
  const auto first = applyThroughPipe(card, {"--yes", "--backup", backup}, "");
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const std::string copy = backup + "/" + kSeg1 + "/IMG_0002.JPG";
  const auto mtime = fs::last_write_time(copy);
  std::string bytes = readFile(copy);
  bytes[bytes.size() / 2] ^= 1;
  writeFile(copy, bytes);
  fs::last_write_time(copy, mtime);

  const auto second = applyThroughPipe(card, {"--yes", "--verify", "--backup", backup}, "");
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_THAT(second.out, HasSubstr("Backup " + backup +
                                    ": 0 copied, 5 already there, 0 failed\n"
                                    "Content mismatch: " +
                                    copy + "\nVerified 4 of 5 copies by content\n"));
  EXPECT_THAT(second.out, HasSubstr("Safe to format: no — 1 file stays on the card"));
  EXPECT_THAT(second.err, StartsWith("Error: 1 of 5 copies were not verified by content\n"));
  EXPECT_EQ(readFile(copy), bytes);
}

// A backup disk that fills up in the middle of the run: the album is
// completed all the same, the backup ends with a warning and the files it
// lacks keep the card from being safe to format.
TEST(ApplyBackup, ABackupThatFillsUpEndsWithAWarningWhileTheAlbumCompletes) {
  ApplyCard card;
  const std::string backup = card.dir.path("backup");
  fs::create_directory(backup);
  if (::mount("tmpfs", backup.c_str(), "tmpfs", 0, "size=40k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  const auto result = applyThroughPipe(card, {"--yes", "--verify", "--backup", backup}, "");
  const auto copies = backupFiles(backup);
  ::umount2(backup.c_str(), MNT_DETACH);

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  card.expectAllCopied();
  EXPECT_LT(copies.size(), 5u);
  const std::regex line("Backup " + backup + ": \\d copied, 0 already there, [1-5] failed\n");
  EXPECT_TRUE(std::regex_search(result.out, line)) << result.out;
  EXPECT_THAT(result.out, HasSubstr("Warning: backup " + backup + ": "));
  EXPECT_THAT(result.out, HasSubstr("Apply finished successfully.\n"));
  EXPECT_THAT(result.out, HasSubstr("Safe to format: no"));
}

// An optional backup that is not there keeps nothing on the card; a
// required one would.
TEST(ApplyBackup, AnOptionalBackupThatIsMissingHoldsNothingBack) {
  ApplyCard card;
  const std::string spare = card.dir.path("spare");
  const auto result = applyThroughPipe(card, {"--yes", "--verify", "--backup-optional", spare}, "");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Backup: " + spare + " (optional) (not there)\n"));
  EXPECT_TRUE(result.out.ends_with("Apply finished successfully.\n" + kSafeToFormat)) << result.out;
}

// Makes the video `size` bytes (sparse on the card) with its time kept.
void resizeVideo(const ApplyCard& card, std::uintmax_t size) {
  const std::string video = card.sourceFile("DCIM/101CANON/MVI_0004.MP4");
  const auto mtime = fs::last_write_time(video);
  fs::resize_file(video, size);
  fs::last_write_time(video, mtime);
}

// An rclone on PATH that copies into `backup` at a crawl, and at full
// speed anywhere else; returns the PATH that finds it.
std::string rcloneSlowInto(const ApplyCard& card, const std::string& backup) {
  const std::string bin = card.dir.path("bin");
  writeScript(bin + "/rclone", "case \"$3\" in \"" + backup +
                                   "\"/*) exec /usr/bin/rclone --bwlimit 256k \"$@\";; esac\n"
                                   "exec /usr/bin/rclone \"$@\"");
  return bin + ":" + std::getenv("PATH");
}

// ctrl+c or SIGTERM while a backup copies the video: the half-made copy
// goes, the program ends by the signal, and what the backup finished before
// is recorded there, so the next run only catches up with the video.
TEST(ApplyBackup, ASignalStopsTheBackupAndLeavesNoPartialCopy) {
  for (const auto& [signal, status] :
       std::vector<std::pair<std::string, std::string>>{{"INT", "130"}, {"TERM", "143"}}) {
    SCOPED_TRACE(signal);
    ApplyCard card;
    resizeVideo(card, std::uintmax_t{16} << 20);
    const std::string backup = card.dir.path("backup");
    fs::create_directory(backup);

    const auto stopped = signalWhileWriting(
        card, {"--yes", "--copier", "rclone", "--backup", backup}, backup,
        ".MVI_0004.MP4.vandrel-*", signal, {{"PATH", rcloneSlowInto(card, backup)}});

    EXPECT_EQ(stopped.out, "status " + status + "\n") << stopped.err;
    const std::string out = readFile(card.dir.path("out"));
    EXPECT_THAT(out, HasSubstr("Copied 5 of 5 files\n"));
    EXPECT_THAT(out, HasSubstr("Backup " + backup + ": 4 copied, 0 already there, 1 failed\n"));
    EXPECT_THAT(out, Not(HasSubstr("Apply finished successfully.")));
    EXPECT_THAT(out, HasSubstr("Safe to format: no"));
    EXPECT_EQ(readFile(card.dir.path("err")), "Cancelled.\n");
    card.expectAllCopied();
    std::map<std::string, std::string> photos = card.targetFiles();
    photos.erase(kSeg2 + "/MVI_0004.MP4");
    EXPECT_EQ(backupFiles(backup), photos);
    for (const auto& entry : fs::directory_iterator("/proc")) {
      EXPECT_THAT(readFile(entry.path().string() + "/cmdline"), Not(HasSubstr(backup)));
    }

    const auto rerun = applyThroughPipe(card, {"--yes", "--verify", "--backup", backup}, "");
    EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
    EXPECT_THAT(rerun.out, HasSubstr("Backup " + backup +
                                     ": 1 copied, 4 already there, 0 failed\n"
                                     "Backed up now: 1 files the backup lacked\n"
                                     "Verified 5 of 5 copies by content\n"));
    EXPECT_EQ(backupFiles(backup), card.targetFiles());
  }
}

// A run killed outright while a backup copies the video, then a rerun: the
// album is not copied again, the backup clears the dead run's temporary
// file and catches up, and every checksum list, in the album and in the
// backup, checks with the standard tool.
TEST(ApplyBackup, ARunAfterAKilledBackupCompletesEveryDestination) {
  ApplyCard card;
  resizeVideo(card, std::uintmax_t{16} << 20);
  const std::string backup = card.dir.path("backup");
  fs::create_directory(backup);
  const auto killed = signalWhileWriting(card, {"--yes", "--copier", "rclone", "--backup", backup},
                                         backup, ".MVI_0004.MP4.vandrel-*", "KILL",
                                         {{"PATH", rcloneSlowInto(card, backup)}});
  ASSERT_EQ(killed.out, "status 137\n") << killed.err;
  ASSERT_EQ(temporaryFilesBelow(backup).size(), 1u);

  const auto rerun = applyThroughPipe(card, {"--yes", "--verify", "--backup", backup}, "");

  EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
  EXPECT_THAT(rerun.out, HasSubstr("Copied 0 of 0 files\n"));
  EXPECT_THAT(rerun.out, HasSubstr("Backup " + backup +
                                   ": 1 copied, 4 already there, 0 failed\n"
                                   "Backed up now: 1 files the backup lacked\n"
                                   "Verified 5 of 5 copies by content\n"));
  EXPECT_THAT(rerun.out, HasSubstr(kSafeToFormat));
  card.expectAllCopied();
  EXPECT_EQ(backupFiles(backup), card.targetFiles());
  expectChecksumListsComplete(card);
  for (const std::string& day : {kDay1, kDay2}) {
    const ChildResult checked = runChild(
        "/bin/bash", {"-c", "cd \"$0\" && xxhsum -c " + std::string(transfer::kChecksumListName),
                      backup + "/" + day});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  }
}

TEST(ApplyBackup, AtMostFourBackups) {
  ApplyCard card;
  std::vector<std::string> args = {"--yes"};
  for (int i = 0; i < 5; ++i) {
    args.insert(args.end(), {"--backup", card.dir.path("backup" + std::to_string(i))});
  }
  const auto result = applyThroughPipe(card, args, "");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("unsupported --backup: 5 backups (use at most 4)"));
  EXPECT_THAT(card.targetFiles(), IsEmpty());
}

}  // namespace
}  // namespace vandrel::cli

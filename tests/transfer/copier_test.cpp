/*
 * Lays out small cards in a scratch folder, runs copy plans over them and compares the events, the
 * summary, the error text and the files on disk with what is expected. CopierTest::apply carries a
 * test's plan through ApplyPlanWithSummary while a second thread empties the bounded progress
 * queue, and returns both sides as an Applied. BothCopiers runs each of its tests once with
 * "builtin" and once with "rclone"; RcloneCopier tests often put a script named rclone first in
 * PATH to force a certain failure. Tests with several cases clear the album between them, because
 * files already there change what a run does. The last two tests check the naming functions alone,
 * without any files.
 */
#include "transfer/copier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "base/cancel.h"
#include "scratch.h"
#include "testing/album_files.h"
#include "testing/card_builder.h"
#include "testing/plan_builders.h"
#include "transfer/checksum_list.h"
#include "transfer/read_back.h"
#include "transfer/target_lock.h"

namespace vandrel::transfer {
namespace {

using namespace test;
using planning::PlannedCopy;
using planning::ScanResult;
using planning::SegmentPlan;
using testing::day;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::planOf;
using ::testing::StartsWith;

SegmentPlan segment(std::string folder, std::vector<std::string> files) {
  SegmentPlan s;
  s.FolderName = std::move(folder);
  s.Files = std::move(files);
  return s;
}

// The message is the last parameter because it is rarely given, though it comes second in the
// event. Byte counts are left out, which is why apply clears them before it stores an event for
// comparison.
ProgressEvent event(const char* kind, std::string day, std::string segment, int done, int total,
                    std::string message = "") {
  return {kind, std::move(message), std::move(day), std::move(segment), done, total};
}

// Maps each path relative to the root to the file's content. Comparing the whole map finds files
// that should not be there as well as missing or wrong ones.
std::map<std::string, std::string> filesBelow(const std::string& root) {
  return testing::albumFiles(root);
}

// Drops hashes, identities and check results, so that copies can be compared with planned pairs
// and with the SkippedExisting list of a later run.
std::vector<PlannedCopy> pathsOf(const std::vector<CopiedFile>& copies) {
  std::vector<PlannedCopy> paths;
  for (const CopiedFile& copy : copies) paths.push_back({copy.Source, copy.Target});
  return paths;
}

// What one run gave: the engine's own result, and what a progress screen would have received
// meanwhile. An event with byte counts that is not of kind kBytes stands in both lists, with its
// counts cleared in `events`.
struct Applied {
  ApplyOutcome outcome;
  std::vector<ProgressEvent> events;  // the "bytes" events aside, no byte counts
  std::vector<ProgressEvent> bytes;   // every event that told byte counts

  // Empty when the run had no error, so one comparison covers both success and the exact text.
  // Problems with several files come as one text with a line for each.
  std::string error() const { return outcome.error ? outcome.error->text() : ""; }
  std::vector<std::string> warnings() const {
    std::vector<std::string> messages;
    for (const ProgressEvent& e : events) {
      if (e.Kind == kWarning) messages.push_back(e.Message);
    }
    return messages;
  }
};

const std::string kDay = "2024-06-01_zermatt";
const std::string kSeg = "2024-06-01_0912-1347_zermatt";

// Holds the card and the album root as siblings in one scratch folder. The album root is not
// created here: some tests check that a run which stops early has not created it either.
class CopierTest : public ::testing::Test {
 protected:
  explicit CopierTest(std::string copierName = "builtin") : copier(std::move(copierName)) {}

  const std::string copier;
  // Must stay above `card` and `albums`: members are initialised in the order of their
  // declaration, and both take their paths from it.
  ScratchDir scratch;
  const std::string card = scratch.path("card");
  const std::string albums = scratch.path("albums");

  // A real JPEG with its capture time in EXIF, padded to `size` bytes.
  std::string cameraPhoto(const std::string& rel, int minute, std::int64_t size) {
    std::string path = card + "/" + rel;
    vandrel::testing::ExifSpec exif;
    exif.dateTimeOriginal = vandrel::testing::exifTime({2024, 6, 1, 9, minute, 0});
    EXPECT_TRUE(vandrel::testing::writeJpeg(path, exif, {.size = size})) << path;
    return path;
  }

  // For tests in which only names, sizes and bytes matter, so the content need not be an image.
  // The default is four bytes long, a size that the dry-run test expects in its error text.
  // Writing the same name again replaces the content.
  std::string photo(const std::string& rel, std::string_view content = "jpeg") {
    std::string path = card + "/" + rel;
    writeFile(path, content);
    return path;
  }

  // The target path of a file in the usual day and segment.
  std::string target(const std::string& name) const {
    return albums + "/" + kDay + "/" + kSeg + "/" + name;
  }

  ScanResult oneSegment(std::vector<std::string> files) const {
    return planOf({day(kDay, {segment(kSeg, std::move(files))})});
  }

  // Runs the plan while a reader takes every event, like the progress screen.
  Applied apply(const ScanResult& plan, const std::string& mode = "suffix",
                std::stop_token token = {}, std::string root = "",
                ReadBack readBack = ReadBack::no) {
    // An empty root means the scratch album. Only the test of relative paths passes another,
    // because it needs the root spelt relative to its working directory.
    config::Options options;
    options.Target = root.empty() ? albums : root;
    options.CollisionMode = mode;
    options.Copier = copier;
    ProgressQueue events(kProgressQueueCapacity);
    Applied run;
    // The reader has to run before the engine starts: the queue is bounded, and an engine whose
    // events nobody takes would wait in a send. The loop ends when the queue is closed and empty.
    std::jthread reader([&] {
      while (auto e = events.receive()) {
        // Byte counts are looked at before the kind, since events of other kinds may carry them
        // too. Events of kind kBytes then go no further, so tests can list the remaining ones
        // exactly.
        if (e->Bytes > 0 || e->CopiedBytes > 0 || e->TotalBytes > 0) run.bytes.push_back(*e);
        if (e->Kind == kBytes) continue;
        e->Bytes = e->CopiedBytes = e->TotalBytes = 0;
        run.events.push_back(*e);
      }
    });
    run.outcome = ApplyPlanWithSummary(token, plan, events, options, readBack);
    // The engine itself has to close the queue, on success and on each kind of failure tested
    // here, or a real screen would wait for more events.
    EXPECT_TRUE(events.closed());
    // Ends the reader's loop even when the expectation above has failed; otherwise joining the
    // thread would hang the test instead of reporting it.
    events.close();
    return run;
  }
};

// Engine tests that must come out the same whichever copier copies.
class BothCopiers : public CopierTest, public ::testing::WithParamInterface<std::string> {
 protected:
  BothCopiers() : CopierTest(GetParam()) {}
};

// The lambda names each instance after its copier, so a failure reads as ".../rclone" instead of
// ".../1".
INSTANTIATE_TEST_SUITE_P(Copiers, BothCopiers, ::testing::Values("builtin", "rclone"),
                         [](const auto& info) { return info.param; });

// The external copier alone: its process, its arguments, its failures.
class RcloneCopier : public CopierTest {
 protected:
  RcloneCopier() : CopierTest("rclone") {}
};

TEST_P(BothCopiers, EmptyPlanSendsOnlyDone) {
  Applied run = apply(ScanResult{});
  EXPECT_EQ(run.error(), "");
  // An empty plan is no error, and the screen still gets its closing event, with 0 of 0 files.
  EXPECT_THAT(run.events, ElementsAre(event(kDone, "", "", 0, 0)));
  EXPECT_THAT(run.outcome.summary.Copied, IsEmpty());
  EXPECT_EQ(run.outcome.summary.Processed, 0);
}

TEST_P(BothCopiers, CopiesEachFileIntoItsDayAndSegmentFolder) {
  ::umask(022);
  std::string a = cameraPhoto("DCIM/100CANON/IMG_0001.JPG", 12, 0);
  std::string b = cameraPhoto("DCIM/100CANON/IMG_0002.JPG", 13, 300'000);
  std::string c = card + "/DCIM/101CANON/MVI_0003.MP4";
  ASSERT_TRUE(vandrel::testing::writeMediaFile(c, {.size = 2'000'000}));
  std::string d = cameraPhoto("DCIM/101CANON/IMG_0004.JPG", 14, 5000);
  const std::string d1 = kDay, s1 = kSeg, s2 = "2024-06-01_1500-1510_taesch";
  const std::string d2 = "2024-06-02_no_gps", s3 = "2024-06-02_0800-0800_no_gps";
  ScanResult plan =
      planOf({day(d1, {segment(s1, {a}), segment(s2, {b, c})}), day(d2, {segment(s3, {d})})});

  Applied run = apply(plan);

  EXPECT_EQ(run.error(), "");
  // The count of finished files runs on through the whole plan: the second segment starts at 1 of
  // 4 and the second day's at 3 of 4. A day's start carries no counts at all.
  EXPECT_THAT(run.events,
              ElementsAre(event(kDayStart, d1, "", 0, 0), event(kSegmentStart, d1, s1, 0, 4),
                          event(kFileDone, d1, s1, 1, 4), event(kSegmentStart, d1, s2, 1, 4),
                          event(kFileDone, d1, s2, 2, 4), event(kFileDone, d1, s2, 3, 4),
                          event(kDayStart, d2, "", 0, 0), event(kSegmentStart, d2, s3, 3, 4),
                          event(kFileDone, d2, s3, 4, 4), event(kDone, "", "", 4, 4)));
  const std::vector<PlannedCopy> expected = {{a, albums + "/" + d1 + "/" + s1 + "/IMG_0001.JPG"},
                                             {b, albums + "/" + d1 + "/" + s2 + "/IMG_0002.JPG"},
                                             {c, albums + "/" + d1 + "/" + s2 + "/MVI_0003.MP4"},
                                             {d, albums + "/" + d2 + "/" + s3 + "/IMG_0004.JPG"}};
  EXPECT_EQ(pathsOf(run.outcome.summary.Copied), expected);
  EXPECT_THAT(run.outcome.summary.SkippedExisting, IsEmpty());
  EXPECT_EQ(run.outcome.summary.Processed, 4);
  for (const PlannedCopy& copy : expected) {
    EXPECT_EQ(readFile(copy.Target), readFile(copy.Source)) << copy.Target;
    // The copy takes over the source's modification time, so the album keeps the time the camera
    // gave the file.
    EXPECT_EQ(fs::last_write_time(copy.Target), fs::last_write_time(copy.Source)) << copy.Target;
  }
  EXPECT_EQ(filesBelow(albums).size(), expected.size()) << "no temporary file is left";
  // The umask of 022 set at the top makes this independent of the caller's: a folder made with
  // mode 0777 comes out as 0755.
  for (const std::string& folder : {d1, d1 + "/" + s1, d1 + "/" + s2, d2, d2 + "/" + s3}) {
    EXPECT_EQ(fs::status(albums + "/" + folder).permissions(), fs::perms(0755)) << folder;
  }
}

// Goes through the same hasher as the engine, so a comparison with it shows that the right bytes
// were hashed, not that the algorithm is right.
ContentHash hashOfText(std::string_view text) {
  ContentHasher hasher;
  hasher.update(text.data(), text.size());
  return hasher.digest();
}

// After the flush every copy is read back: the screen follows it by the
// read-back events, and each copy is known to hold its source's bytes.
TEST_P(BothCopiers, ReadBackFindsEveryCopyAsItsSource) {
  // Two sources share a name, so the second copy lies under a suffixed name, and reading back has
  // to go by the target recorded for each copy. The third file is 3 MiB of one letter, far longer
  // than the others.
  ScanResult plan = oneSegment({photo("a/IMG_0001.JPG", "one"), photo("b/IMG_0001.JPG", "two!"),
                                photo("b/IMG_0002.JPG", std::string(3 << 20, 'x'))});

  Applied run = apply(plan, "suffix", {}, "", ReadBack::yes);

  EXPECT_EQ(run.error(), "");
  // Three copies make one start event and three file events, and these are the last four of the
  // run. They carry neither day nor segment, and their count starts again at 0 of 3.
  const std::vector<ProgressEvent> readBack(run.events.end() - 4, run.events.end());
  EXPECT_THAT(readBack,
              ElementsAre(event(kReadBackStart, "", "", 0, 3), event(kFileReadBack, "", "", 1, 3),
                          event(kFileReadBack, "", "", 2, 3), event(kFileReadBack, "", "", 3, 3)));
  for (const CopiedFile& copy : run.outcome.summary.Copied) {
    EXPECT_EQ(copy.check, ContentCheck::Match) << copy.Target;
    EXPECT_EQ(copy.hash, hashOfText(readFile(copy.Source))) << copy.Target;
    struct stat st {};
    ASSERT_EQ(::lstat(copy.Target.c_str(), &st), 0);
    // The recorded identity has to be that of the file now at the target path. lstat is used so
    // that a link there would be described itself and not pass for the file it names.
    EXPECT_EQ(copy.target, FileIdentity::of(st));
  }
}

// What the disk holds is what counts: bytes changed under the right size
// after the copy (a failing disk, a bridge, anyone) are found on reading
// back, and only that copy is not verified.
TEST_F(CopierTest, ACopyChangedOnDiskAfterItsCopyReadsBackAsAMismatch) {
  ScanResult plan =
      oneSegment({photo("a/IMG_0001.JPG", "first photo"), photo("a/IMG_0002.JPG", "second photo")});
  Applied run = apply(plan);
  ASSERT_EQ(run.error(), "");
  // Both texts are 12 bytes long, so the size gives nothing away and only reading the bytes can
  // show the change.
  writeFile(target("IMG_0002.JPG"), "SECOND PHOTO");
  fs::remove(target("IMG_0001.JPG"));
  writeFile(target("IMG_0001.JPG"), "first photo");  // other file, same bytes: still a copy

  std::vector<char> buffer(1 << 16);
  std::vector<CopiedFile> copies = run.outcome.summary.Copied;
  // Finding a bad copy is not a failure of the call: it succeeds and puts its finding into
  // `check`. That is why the asserts hold for the mismatch here and for the missing file below.
  for (CopiedFile& copy : copies) ASSERT_TRUE(readBackCopy({}, copy, buffer));

  EXPECT_EQ(copies[0].check, ContentCheck::Match);
  EXPECT_EQ(copies[1].check, ContentCheck::Mismatch);
  fs::remove(target("IMG_0002.JPG"));
  // The same entry is read back a second time, and its earlier Mismatch gives way to the new
  // finding.
  ASSERT_TRUE(readBackCopy({}, copies[1], buffer));
  EXPECT_EQ(copies[1].check, ContentCheck::Unreadable);
}

// The external copier's word is checked the same way: a copy that rclone
// reported done but that holds other bytes is a warning, not a verified copy.
TEST_F(RcloneCopier, ACopyWithOtherBytesOfTheRightSizeIsAContentMismatch) {
  ScanResult plan =
      oneSegment({photo("a/IMG_0001.JPG", "good photo"), photo("a/IMG_0002.JPG", "other photo")});
  const std::string bin = scratch.path("bin");
  // The script gets "copyto", the source and the destination as $1, $2 and $3. For IMG_0002.JPG it
  // writes "OTHER PHOTO", 11 bytes like the source, so a check of the size passes and only the
  // read-back can tell.
  writeScript(bin + "/rclone",
              "case \"$2\" in *IMG_0002.JPG) tr a-z A-Z < \"$2\" > \"$3\";; "
              "*) cp \"$2\" \"$3\";; esac");
  // The script's folder goes in front of the old PATH instead of replacing it, because the script
  // itself needs tr and cp.
  ScopedPath path(ScopedPath::prefixed(bin));

  Applied run = apply(plan, "suffix", {}, "", ReadBack::yes);

  EXPECT_EQ(run.error(), "") << "a copy that reads back wrong is no error of the copy itself";
  EXPECT_EQ(run.warnings(), std::vector<std::string>{"content mismatch: IMG_0002.JPG"});
  ASSERT_EQ(run.outcome.summary.Copied.size(), 2u);
  EXPECT_EQ(run.outcome.summary.Copied[0].check, ContentCheck::Match);
  EXPECT_EQ(run.outcome.summary.Copied[1].check, ContentCheck::Mismatch);
}

TEST_P(BothCopiers, SecondRunOfTheSamePlanCopiesNothing) {
  ScanResult plan = oneSegment({photo("a/IMG_0001.JPG", "one"), photo("b/IMG_0001.JPG", "two!")});
  Applied first = apply(plan);
  ASSERT_EQ(first.error(), "");
  struct stat before {};
  // The suffixed target is the telling one: the second run has to arrive at the same number again
  // to find its file there, and would otherwise store a further copy.
  ASSERT_EQ(::stat(target("IMG_0001_2.JPG").c_str(), &before), 0);

  Applied second = apply(plan);

  EXPECT_EQ(second.error(), "");
  EXPECT_THAT(second.outcome.summary.Copied, IsEmpty());
  EXPECT_EQ(second.outcome.summary.SkippedExisting, pathsOf(first.outcome.summary.Copied));
  EXPECT_EQ(second.outcome.summary.Processed, 2);
  EXPECT_EQ(second.events.back(), event(kDone, "", "", 2, 2));
  // Both runs end by telling the screen the plan's bytes: the first wrote
  // them, the second found them there.
  ASSERT_FALSE(first.bytes.empty());
  // The sources hold 3 and 4 bytes, so the plan has 7. Bytes counts what is dealt with, copied or
  // found in place, and CopiedBytes only what this run wrote: 7 and 7 at first, then 7 and 0.
  EXPECT_EQ(first.bytes.back().Bytes, 7);
  EXPECT_EQ(first.bytes.back().CopiedBytes, 7);
  ASSERT_FALSE(second.bytes.empty());
  EXPECT_EQ(second.bytes.back().Bytes, 7);
  EXPECT_EQ(second.bytes.back().CopiedBytes, 0);
  struct stat after {};
  ASSERT_EQ(::stat(target("IMG_0001_2.JPG").c_str(), &after), 0);
  // The same inode rules out a file put in place of the old one, and the same time a rewrite in
  // place; equal content alone would show neither.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(readFile(target("IMG_0001_2.JPG")), "two!");
}

TEST_P(BothCopiers, RepeatedNamesWithinOneSegmentFollowTheCollisionMode) {
  const std::string other = "2024-06-01_1500-1500_taesch";
  // Names are compared without regard to case, so img_0001.jpg is the fourth of its name and
  // becomes img_0001_4.jpg, in its own spelling. Each segment counts for itself: the file in the
  // second keeps its plain name.
  ScanResult plan = planOf(
      {day(kDay, {segment(kSeg, {photo("a/IMG_0001.JPG", "1"), photo("b/IMG_0001.JPG", "22"),
                                 photo("c/IMG_0001.JPG", "333"), photo("a/img_0001.jpg", "4444")}),
                  segment(other, {photo("e/IMG_0001.JPG", "55555")})})});
  const std::string s = kDay + "/" + kSeg + "/", t = kDay + "/" + other + "/";
  const std::map<std::string, std::string> suffixed = {{s + "IMG_0001.JPG", "1"},
                                                       {s + "IMG_0001_2.JPG", "22"},
                                                       {s + "IMG_0001_3.JPG", "333"},
                                                       {s + "img_0001_4.jpg", "4444"},
                                                       {t + "IMG_0001.JPG", "55555"}};
  const std::map<std::string, std::string> firstsOnly = {{s + "IMG_0001.JPG", "1"},
                                                         {t + "IMG_0001.JPG", "55555"}};
  // Builds the expected error text: one line for each refused file, each naming the segment,
  // joined by line breaks without one at the end.
  auto refused = [&](const std::vector<std::string>& why) {
    std::string lines;
    for (const std::string& line : why) {
      lines += std::string(lines.empty() ? "" : "\n") + "collision handling in segment " + kSeg +
               ": " + line;
    }
    return lines;
  };
  const std::vector<std::string> collisions = {"filename collision: IMG_0001.JPG",
                                               "filename collision: IMG_0001.JPG",
                                               "filename collision: img_0001.jpg"};
  // Modes are matched by exact case, so "Suffix" is unknown. It is only noticed when a name
  // repeats, so the first file of each segment is still copied and three messages remain for the
  // other three.
  const std::vector<std::string> unsupported(3, "unsupported collision mode \"Suffix\"");
  // The files of the segment that the refused names leave out.
  const std::vector<std::string> leftOut(plan.Days[0].Segments[0].Files.begin() + 1,
                                         plan.Days[0].Segments[0].Files.end());
  struct Case {
    std::string mode;
    std::map<std::string, std::string> files;
    std::vector<std::string> warnings;
    std::string error;
    std::vector<std::string> failed;
  };
  const Case cases[] = {
      {"suffix", suffixed, {}, "", {}},
      {"ask", suffixed, {}, "", {}},
      {"fail", firstsOnly, collisions, refused(collisions), leftOut},
      {"Suffix", firstsOnly, unsupported, refused(unsupported), leftOut},
  };
  for (const Case& c : cases) {
    // Each case needs an empty album: copies of the case before would be found in place or stand
    // in the way.
    fs::remove_all(albums);
    Applied run = apply(plan, c.mode);
    EXPECT_EQ(filesBelow(albums), c.files) << c.mode;
    EXPECT_EQ(run.warnings(), c.warnings) << c.mode;
    EXPECT_EQ(run.error(), c.error) << c.mode;
    // Refused files do not count as processed: 5 with suffixes, 2 when repeats are refused.
    EXPECT_EQ(run.outcome.summary.Processed, static_cast<int>(c.files.size())) << c.mode;
    EXPECT_EQ(run.outcome.summary.Failed, c.failed) << c.mode;
  }
}

// The second IMG_0001.JPG must not be named after the card's own
// IMG_0001_2.JPG: of one size and time, the later file would count as
// already there, and be lost when the card is formatted.
TEST_P(BothCopiers, SuffixedNameNeverTakesTheNameOfAnotherFileOfTheSegment) {
  const std::string first = photo("100A/IMG_0001.JPG", "1");
  const std::string second = photo("101B/IMG_0001.JPG", "22");
  // This file comes last in the plan, yet its name already counts when the second file gets its
  // own: _2 is passed over for _3.
  const std::string real = photo("102C/IMG_0001_2.JPG", "xy");
  // With two bytes in each file and equal times, size and time could not tell these two apart.
  fs::last_write_time(real, fs::last_write_time(second));
  const ScanResult plan = oneSegment({first, second, real});

  Applied run = apply(plan);

  EXPECT_EQ(run.error(), "");
  EXPECT_THAT(pathsOf(run.outcome.summary.Copied),
              ElementsAre(PlannedCopy{first, target("IMG_0001.JPG")},
                          PlannedCopy{second, target("IMG_0001_3.JPG")},
                          PlannedCopy{real, target("IMG_0001_2.JPG")}));
  const std::string s = kDay + "/" + kSeg + "/";
  EXPECT_EQ(filesBelow(albums), (std::map<std::string, std::string>{{s + "IMG_0001.JPG", "1"},
                                                                    {s + "IMG_0001_2.JPG", "xy"},
                                                                    {s + "IMG_0001_3.JPG", "22"}}));
}

// A segment folder that is a link to another would make two paths of the
// plan name one file (FAT's short names and case-insensitive names do the
// same, where a file written by this run is never taken for another's
// copy): the album's own folders are never followed, so the linked one is
// refused and nothing is written through it.
TEST_P(BothCopiers, ASegmentFolderThatIsALinkIsRefused) {
  const std::string other = "2024-06-01_1500-1500_taesch";
  const std::string first = photo("a/IMG_0001.JPG", "11");
  const std::string second = photo("b/IMG_0001.JPG", "22");
  fs::last_write_time(second, fs::last_write_time(first));
  fs::create_directories(albums + "/" + kDay + "/" + kSeg);
  // The link is relative, so it leads to the usual segment folder beside it. Followed, it would
  // turn the second target into the path of the first copy, with a file of the same size and time
  // already there.
  fs::create_directory_symlink(kSeg, albums + "/" + kDay + "/" + other);
  const ScanResult plan = planOf({day(kDay, {segment(kSeg, {first}), segment(other, {second})})});

  Applied run = apply(plan);

  const std::string linked = albums + "/" + kDay + "/" + other;
  // A refused folder is reported in the run's error and by listing its files in Failed; the
  // warning events are kept for problems with single files.
  EXPECT_THAT(run.warnings(), IsEmpty());
  EXPECT_EQ(run.error(), "create destination " + linked + ": " + linked +
                             " is a symbolic link; vandrel writes nothing through links in the "
                             "album");
  EXPECT_THAT(pathsOf(run.outcome.summary.Copied),
              ElementsAre(PlannedCopy{first, target("IMG_0001.JPG")}));
  EXPECT_THAT(run.outcome.summary.Failed, ElementsAre(second));
  EXPECT_EQ(readFile(target("IMG_0001.JPG")), "11");
}

TEST_P(BothCopiers, ProblemWithOneFileIsCollectedAndTheRunGoesOn) {
  const std::string outside = scratch.path("outside");
  const std::string source = card + "/IMG_0001.JPG";
  const std::string existing = target("IMG_0001.JPG");
  // An extension alone as long as a name may be: a suffix cannot be fitted.
  const std::string longName = "." + std::string(254, 'J');
  // Each setup prepares the album and the card and returns the sources, the failing one last. The
  // loop then adds a good file, which has to be copied all the same. `unchanged` checks afterwards
  // that the failure has not touched what was there before.
  struct Case {
    std::string name;
    std::function<std::vector<std::string>()> setup;  // the sources before the good one
    std::string warning;
    std::string error;  // for an rclone failure: how it starts
    std::function<void()> unchanged;
  };
  const Case cases[] = {
      {"target of another size",
       [&] {
         writeFile(existing, "old");
         return std::vector{photo("IMG_0001.JPG", "new content")};
       },
       "target size mismatch: IMG_0001.JPG", "target exists with different size: " + existing,
       [&] { EXPECT_EQ(readFile(existing), "old"); }},
      {"dangling link at the target",
       [&] {
         fs::create_directories(fs::path(existing).parent_path());
         // The link itself has to count as an existing target. If its missing destination made the
         // name look free, a copy written through it would create "nowhere" outside the album.
         fs::create_symlink(outside + "/nowhere", existing);
         return std::vector{photo("IMG_0001.JPG", "new")};
       },
       "target size mismatch: IMG_0001.JPG", "target exists with different size: " + existing,
       [&] {
         EXPECT_TRUE(fs::is_symlink(existing));
         EXPECT_FALSE(fs::exists(outside + "/nowhere"));
       }},
      {"link at the target to a file elsewhere",
       [&] {
         writeFile(outside + "/precious", "precious");
         fs::create_directories(fs::path(existing).parent_path());
         // Here a write through the link would overwrite a file that does not belong to the album.
         fs::create_symlink(outside + "/precious", existing);
         return std::vector{photo("IMG_0001.JPG", "new")};
       },
       "target size mismatch: IMG_0001.JPG", "target exists with different size: " + existing,
       [&] { EXPECT_EQ(readFile(outside + "/precious"), "precious"); }},
      {"source gone, target present",
       [&] {
         // With a target in place, the missing source is noticed when the two are to be compared.
         // In the next case nothing is in place, and the same missing source only shows in the
         // copy itself.
         writeFile(existing, "old");
         return std::vector{source};
       },
       "source stat failed: IMG_0001.JPG",
       "stat source " + source + ": stat " + source + ": no such file or directory",
       [&] { EXPECT_EQ(readFile(existing), "old"); }},
      {"source gone before the copy", [&] { return std::vector{source}; },
       "copy failed: IMG_0001.JPG", "copy " + source + " -> " + existing + ": ",
       [&] { EXPECT_FALSE(fs::exists(existing)); }},
      {"suffixed name too long for the file system",
       [&] {
         // The name has 255 bytes. The first file keeps it and is copied; the second would need
         // "_2" in front of the dot, 257 bytes, which the file system refuses when the target is
         // looked up.
         return std::vector{photo("a/" + longName), photo("b/" + longName)};
       },
       "target stat failed: " + longName,
       "stat target " + target(uniqueName(longName, 2)) + ": lstat " +
           target(uniqueName(longName, 2)) + ": file name too long",
       [] {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(albums);
    fs::remove_all(card);
    fs::remove_all(outside);
    std::vector<std::string> files = c.setup();
    files.push_back(photo("good/IMG_0009.JPG", "good"));
    // Leaves out the failing file and the good one. Only the case with the long name has a file
    // before them: 3 - 2 = 1 copied already, so its run ends with 2 of 3, while the others end
    // with 1 of 2.
    int copiedBefore = static_cast<int>(files.size()) - 2;

    Applied run = apply(oneSegment(files));

    EXPECT_EQ(run.warnings(), std::vector{c.warning}) << c.name;
    // Only the start is compared, because after a failed copy the rest of the text is in the words
    // of the copier, and these differ.
    EXPECT_THAT(run.error(), StartsWith(c.error)) << c.name;
    EXPECT_EQ(run.outcome.summary.Processed, copiedBefore + 1) << c.name;
    EXPECT_THAT(run.outcome.summary.Failed, ElementsAre(files[files.size() - 2])) << c.name;
    EXPECT_EQ(run.events.back(), event(kDone, "", "", copiedBefore + 1, copiedBefore + 2))
        << c.name;
    EXPECT_EQ(readFile(target("IMG_0009.JPG")), "good") << c.name;
    c.unchanged();
  }
}

// Raw files of one camera all have one size, and twin cameras give their
// photos the same names and times: the same size is a skip only when the
// content agrees. A file of other bytes stays as it is, and the photo goes
// beside it.
TEST_P(BothCopiers, SameSizeIsASkipOnlyForTheSameContent) {
  // A day back is far enough from the source's time that no rounding of file times can make the
  // two equal.
  const auto then = fs::file_time_type::clock::now() - std::chrono::hours(24);
  struct Case {
    std::string name;
    std::string existing;  // same size as the source's "abcd"
    bool sameTime;
    std::vector<std::string> warnings;
  };
  const std::string beside =
      "IMG_0001.JPG: another file of that name and size is in the album, left as it is (" +
      target("IMG_0001.JPG") + "); stored beside it as IMG_0001_2.JPG";
  // The times are set both ways to show that they do not decide: equal bytes are a skip despite
  // different times, and other bytes are not a skip even when size and time agree.
  const Case cases[] = {
      {"same content, other time", "abcd", false, {}},
      {"other content, other time", "wxyz", false, {beside}},
      {"other content, same time", "wxyz", true, {beside}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(albums);
    std::string source = photo("IMG_0001.JPG", "abcd");
    writeFile(target("IMG_0001.JPG"), c.existing);
    fs::last_write_time(target("IMG_0001.JPG"), c.sameTime ? fs::last_write_time(source) : then);

    Applied run = apply(oneSegment({source}));

    EXPECT_EQ(run.warnings(), c.warnings);
    // Storing the photo beside the other file is a success with a warning: it is listed as copied,
    // and neither the error nor Failed mentions it.
    EXPECT_EQ(run.error(), "");
    EXPECT_THAT(run.outcome.summary.Failed, IsEmpty());
    if (c.warnings.empty()) {
      EXPECT_THAT(run.outcome.summary.SkippedExisting,
                  ElementsAre(PlannedCopy{source, target("IMG_0001.JPG")}));
    } else {
      EXPECT_THAT(run.outcome.summary.SkippedExisting, IsEmpty());
      EXPECT_THAT(pathsOf(run.outcome.summary.Copied),
                  ElementsAre(PlannedCopy{source, target("IMG_0001_2.JPG")}));
      EXPECT_EQ(readFile(target("IMG_0001_2.JPG")), "abcd");
    }
    EXPECT_EQ(readFile(target("IMG_0001.JPG")), c.existing);
  }
}

TEST_P(BothCopiers, TargetLockedByAnotherRunFailsAtOnce) {
  fs::create_directories(albums);
  // The lock is held by this same process through another object, so it has to keep out a second
  // holder within one process too. `other` stays alive to the end of the test, and with it the
  // lock.
  Result<TargetLock> other = TargetLock::acquire(albums);
  ASSERT_TRUE(other) << other.error().text();

  Applied run = apply(oneSegment({photo("IMG_0001.JPG")}));

  EXPECT_EQ(run.error(), "target " + albums + " is in use by another vandrel run");
  ASSERT_TRUE(run.outcome.error);
  EXPECT_TRUE(run.outcome.error->is(ErrTargetInUse()));
  // Not even the closing event is sent, since the run never began.
  EXPECT_THAT(run.events, IsEmpty());
  EXPECT_THAT(filesBelow(albums), IsEmpty());
  // The lock is still held at this point, so this also shows that holding it puts no file into the
  // album root.
  EXPECT_TRUE(fs::is_empty(albums));
}

TEST_P(BothCopiers, FullOrReadOnlyDiskFailsTheCopyAndLeavesNothingHalfWritten) {
  struct Case {
    std::string name;
    std::string mountOptions;
    std::string reason;                       // a pattern
    std::map<std::string, std::string> left;  // below the segment folder
  };
  // The disk of 1 MiB has 1,048,576 bytes. The first photo of 600,000 fits; the second of 600,001
  // would bring the sum to 1,200,001 and fails part of the way.
  const std::string big(600'000, 'x');
  const Case cases[] = {
      // rclone reserves the space first and says so in its own words.
      {"full", "size=1m", "no space left on device|remaining disk space", {{"IMG_0001.JPG", big}}},
      {"read-only", "ro", "read-only file system", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(albums);
    const std::string folder = albums + "/" + kDay + "/" + kSeg;
    // Only the segment folder lies on the small disk. The folders above it stay writable, so the
    // failure comes from the copy and not from creating folders.
    SmallDisk disk(folder, c.mountOptions);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::string second = photo("IMG_0002.JPG", big + "y");

    Applied run = apply(oneSegment({photo("IMG_0001.JPG", big), second}));

    std::vector<std::string> warnings = {"copy failed: IMG_0002.JPG"};
    // Nothing left in the folder means that the first photo failed as well, and its warning comes
    // before the second's.
    if (c.left.empty()) warnings.insert(warnings.begin(), "copy failed: IMG_0001.JPG");
    EXPECT_EQ(run.warnings(), warnings);
    EXPECT_THAT(run.error(), ::testing::ContainsRegex(c.reason));
    std::map<std::string, std::string> left;
    // The iterator lists hidden names too, so a temporary file left by the failed copy would show
    // up as an extra entry.
    for (const auto& entry : fs::directory_iterator(folder)) {
      left[entry.path().filename().string()] = readFile(entry.path().string());
    }
    EXPECT_EQ(left, c.left);
  }
}

TEST_P(BothCopiers, FolderThatCannotBeCreatedSkipsOnlyItsFiles) {
  const std::string d1 = "2024-06-01_zermatt", d2 = "2024-06-02_bern";
  const std::string blocked = "2024-06-02_0900-0900_bern", open = "2024-06-02_1800-1800_bern";
  // A plain file with the folder's name makes mkdir fail for root as well, which taking away
  // permissions would not.
  writeFile(albums + "/" + d1, "a file where the day folder belongs");
  writeFile(albums + "/" + d2 + "/" + blocked, "a file where the segment folder belongs");
  const std::string inBlockedDay = photo("IMG_0001.JPG"), inBlockedSegment = photo("IMG_0002.JPG");
  ScanResult plan = planOf(
      {day(d1, {segment(kSeg, {inBlockedDay})}),
       day(d2, {segment(blocked, {inBlockedSegment}), segment(open, {photo("IMG_0003.JPG")})})});

  Applied run = apply(plan);

  // The blocked day sends no event at all, while the blocked segment is still announced. The total
  // stays at 3 because files that cannot be reached count too, so the run ends with 1 of 3.
  EXPECT_THAT(run.events,
              ElementsAre(event(kDayStart, d2, "", 0, 0), event(kSegmentStart, d2, blocked, 0, 3),
                          event(kSegmentStart, d2, open, 0, 3), event(kFileDone, d2, open, 1, 3),
                          event(kDone, "", "", 1, 3)));
  const std::string dayPath = albums + "/" + d1, segPath = albums + "/" + d2 + "/" + blocked;
  EXPECT_EQ(run.error(), "create destination " + dayPath + ": mkdir " + dayPath +
                             ": file exists\ncreate destination " + segPath + ": mkdir " + segPath +
                             ": file exists");
  EXPECT_THAT(run.outcome.summary.Failed, ElementsAre(inBlockedDay, inBlockedSegment));
  EXPECT_EQ(readFile(dayPath), "a file where the day folder belongs");
  EXPECT_EQ(readFile(segPath), "a file where the segment folder belongs");
  EXPECT_EQ(readFile(albums + "/" + d2 + "/" + open + "/IMG_0003.JPG"), "jpeg");
}

// A segment folder that refuses writes: read-only for an ordinary user,
// a read-only mount of itself for root, who may write anywhere else.
TEST_P(BothCopiers, TargetFolderThatRefusesWritesFailsTheCopy) {
  const std::string folder = albums + "/" + kDay + "/" + kSeg;
  fs::create_directories(folder);
  // Root is not held back by permission bits, so it needs the mount instead. This takes two calls,
  // since the kernel ignores the read-only flag when a bind mount is first made and only a remount
  // applies it. If the second call fails, the first mount has to be undone before the test is
  // skipped.
  if (::geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  } else if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
             ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                 0) {
    ::umount2(folder.c_str(), MNT_DETACH);
    GTEST_SKIP() << "cannot mount a folder read-only here: " << std::strerror(errno);
  }
  std::string source = photo("IMG_0001.JPG");

  Applied run = apply(oneSegment({source}));
  // Undone before any expectation is checked, so that the scratch folder can be removed however
  // the test ends.
  if (::geteuid() == 0) ::umount2(folder.c_str(), MNT_DETACH);
  fs::permissions(folder, fs::perms::owner_all);

  EXPECT_EQ(run.warnings(), std::vector<std::string>{"copy failed: IMG_0001.JPG"});
  EXPECT_THAT(run.error(), StartsWith("copy " + source + " -> " + target("IMG_0001.JPG") + ": "));
  EXPECT_THAT(run.outcome.summary.Copied, IsEmpty());
  EXPECT_THAT(run.outcome.summary.Failed, ElementsAre(source));
  EXPECT_EQ(run.events.back(), event(kDone, "", "", 0, 1));
}

// rclone writes a hidden temporary file beside the target, in place (not
// into a file of its own naming beside that, which newer versions would do
// and a killed run would leave behind).
TEST_F(RcloneCopier, FailingCopierIsReportedWithItsOutputAndGetsAbsolutePaths) {
  // The script records the RCLONE_INPLACE setting and then its arguments, one to a line, before it
  // fails. The blanks around "boom" are there to show that the error text quotes the output
  // trimmed.
  writeScript(scratch.path("bin/rclone"), "printf '%s\\n' \"$RCLONE_INPLACE\" \"$@\" > " +
                                              scratch.path("args") + "; echo '  boom  '; exit 3");
  ScopedPath path(ScopedPath::prefixed(scratch.path("bin")));
  std::string source = photo("IMG_0001.JPG");

  Applied run = apply(oneSegment({source}));

  EXPECT_EQ(run.error(),
            "copy " + source + " -> " + target("IMG_0001.JPG") + ": exit status 3 (boom)");
  EXPECT_EQ(run.warnings(), std::vector<std::string>{"copy failed: IMG_0001.JPG"});
  // The file is written under a hidden name that ends in six varying characters, hence the
  // pattern. The recorded "true" comes from the environment that the copier gives to rclone.
  EXPECT_THAT(readFile(scratch.path("args")),
              ::testing::MatchesRegex("true\ncopyto\n" + source + "\n" + albums + "/" + kDay + "/" +
                                      kSeg + "/\\.IMG_0001\\.JPG\\.vandrel-[A-Za-z0-9]{6}\n"));
}

// With the source root "." the planned paths are bare names, which rclone
// would read as a flag ("-v.JPG") or a remote ("x:y.JPG").
TEST_P(BothCopiers, RelativePathsAreCopiedAsLocalFiles) {
  photo("-v.JPG", "flag-like");
  photo("x:y.JPG", "remote-like");
  ScopedCwd cwd(card);

  // The card is the working directory and the album its sibling, so "../albums" names the same
  // folder as `albums`. This is why the copies can be read back through target() below.
  Applied run = apply(oneSegment({"-v.JPG", "x:y.JPG"}), "suffix", {}, "../albums");

  EXPECT_EQ(run.error(), "");
  const std::string folder = "../albums/" + kDay + "/" + kSeg + "/";
  // The summary keeps the paths as the plan and the options spell them; any absolute form made for
  // the copier does not show up here.
  EXPECT_THAT(pathsOf(run.outcome.summary.Copied),
              ElementsAre(PlannedCopy{"-v.JPG", folder + "-v.JPG"},
                          PlannedCopy{"x:y.JPG", folder + "x:y.JPG"}));
  EXPECT_EQ(readFile(target("-v.JPG")), "flag-like");
  EXPECT_EQ(readFile(target("x:y.JPG")), "remote-like");
}

// rclone's exit status alone is not trusted: a copy that rclone skipped
// (here by a setting in its environment) never takes the photo's name.
TEST_F(RcloneCopier, SuccessWithoutACopyIsAFailure) {
  // This runs the real rclone, which reads the variable as its --dry-run flag: it exits with
  // success and writes nothing.
  ScopedEnv dryRun("RCLONE_DRY_RUN", "true");
  std::string source = photo("IMG_0001.JPG");

  Applied run = apply(oneSegment({source}));

  EXPECT_EQ(run.warnings(), std::vector<std::string>{"copy failed: IMG_0001.JPG"});
  // A copy of 0 bytes, and not a missing one, shows that the temporary file already exists, empty,
  // when rclone starts. The source's 4 bytes are the default content of photo().
  EXPECT_EQ(run.error(), "copy " + source + " -> " + target("IMG_0001.JPG") +
                             ": the copy has 0 bytes, the source 4");
  EXPECT_THAT(run.outcome.summary.Copied, IsEmpty());
  EXPECT_THAT(namesIn(albums + "/" + kDay + "/" + kSeg), IsEmpty());
}

// Whatever a failed, killed or short copy left goes: neither the photo's
// name nor a temporary file is left in the folder, where every later run
// would keep it as a mismatch.
TEST_F(RcloneCopier, FailedOrShortCopyLeavesNothingInTheFolder) {
  struct Case {
    std::string script;
    std::string error;  // after "copy <source> -> <target>: "
  };
  // In turn: an error with half the bytes written, a kill, success with 4 of 10 bytes, success
  // with the file gone, and success with a link in its place. The link leads to the source itself,
  // so size and content seen through it would be right, and only the kind of file gives it away.
  const Case cases[] = {
      {"printf half > \"$3\"; echo 'disk on fire'; exit 3", "exit status 3 (disk on fire)"},
      {"printf half > \"$3\"; kill -KILL $$", "signal: killed"},
      {"printf half > \"$3\"", "the copy has 4 bytes, the source 10"},
      {"rm \"$3\"", "the copier reported success but left no file"},
      {"rm \"$3\"; ln -s " + scratch.path("card/IMG_0001.JPG") + " \"$3\"",
       "the copy is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove_all(albums);
    writeScript(scratch.path("bin/rclone"), c.script);
    ScopedPath path(ScopedPath::prefixed(scratch.path("bin")));
    std::string source = photo("IMG_0001.JPG", "ten bytes!");

    Applied run = apply(oneSegment({source}));

    EXPECT_EQ(run.error(), "copy " + source + " -> " + target("IMG_0001.JPG") + ": " + c.error);
    EXPECT_THAT(namesIn(albums + "/" + kDay + "/" + kSeg), IsEmpty());
  }
}

TEST_F(RcloneCopier, MissingRcloneStopsBeforeAnythingHappens) {
  fs::create_directories(scratch.path("empty"));
  // The empty folder is the whole PATH here, so that an rclone installed on the machine is not
  // found.
  ScopedPath path(scratch.path("empty"));

  Applied run = apply(oneSegment({photo("IMG_0001.JPG")}));

  EXPECT_EQ(run.error(),
            "rclone is required but was not found in PATH: \"rclone\": executable file not found "
            "in $PATH");
  EXPECT_THAT(run.events, IsEmpty());
  // The copier is looked up before the album root is created, so a missing program leaves no trace
  // on the target.
  EXPECT_FALSE(fs::exists(albums));
}

TEST_P(BothCopiers, CancelBeforeTheFirstDayTouchesNothing) {
  std::stop_source stop;
  stop.request_stop();

  Applied run = apply(oneSegment({photo("IMG_0001.JPG")}), "suffix", stop.get_token());

  // A stop requested before the start is reported as a cancellation and not as an empty success,
  // although nothing had been done yet.
  ASSERT_TRUE(run.outcome.error);
  EXPECT_TRUE(run.outcome.error->is(ErrCanceled()));
  EXPECT_THAT(run.events, IsEmpty());
  EXPECT_FALSE(fs::exists(albums));
}

TEST_F(RcloneCopier, CancelKillsTheRunningCopyAndRemovesWhatItWrote) {
  // Sources with "slow" in their path write part of a file and then hang; others are copied
  // properly. The sleeper's pid is written last, so when the canceller sees it, the partial file
  // and the other pid are there.
  writeScript(scratch.path("bin/rclone"),
              "case \"$2\" in\n"
              "  *slow*) printf partial > \"$3\"; echo $$ > " +
                  scratch.path("pid") + "; sleep 30 & echo $! > " + scratch.path("sleeper") +
                  "; wait ;;\n"
                  "  *) cp \"$2\" \"$3\" ;;\n"
                  "esac");
  ScopedPath path(ScopedPath::prefixed(scratch.path("bin")));
  std::string first = photo("IMG_0001.JPG");
  ScanResult plan = oneSegment({first, photo("slow.JPG"), photo("IMG_0003.JPG")});
  std::stop_source stop;
  std::jthread canceller([&] {
    awaitFile(scratch.path("sleeper"));
    stop.request_stop();
  });

  Applied run = apply(plan, "suffix", stop.get_token());
  canceller.join();

  ASSERT_TRUE(run.outcome.error);
  EXPECT_TRUE(run.outcome.error->is(ErrCanceled()));
  // The killed copy is not reported as a failed one: the cancellation is the whole error text.
  EXPECT_EQ(run.error(), "context canceled");
  EXPECT_THAT(pathsOf(run.outcome.summary.Copied),
              ElementsAre(PlannedCopy{first, target("IMG_0001.JPG")}));
  // The events stop after the first file, without a warning for the second, a start of the third
  // or a closing event.
  EXPECT_THAT(run.events,
              ElementsAre(event(kDayStart, kDay, "", 0, 0), event(kSegmentStart, kDay, kSeg, 0, 3),
                          event(kFileDone, kDay, kSeg, 1, 3)));
  EXPECT_THAT(namesIn(albums + "/" + kDay + "/" + kSeg), ElementsAre("IMG_0001.JPG"));
  EXPECT_TRUE(reaped(std::stoi(readFile(scratch.path("pid")))));
  EXPECT_TRUE(ended(std::stoi(readFile(scratch.path("sleeper")))));
}

TEST_F(CopierTest, CancelReleasesASendWaitingForRoom) {
  // Segment folders that cannot be created: nothing is copied, so the run
  // does nothing but send.
  std::vector<SegmentPlan> segments;
  // A file takes the name of each segment folder. With room for one event the engine soon has to
  // wait, since it has several starts to announce and no copies to make in between.
  for (const char* name : {"s1", "s2", "s3"}) {
    writeFile(albums + "/" + kDay + "/" + name, "blocker");
    segments.push_back(segment(name, {photo("IMG_0001.JPG")}));
  }
  ScanResult plan = planOf({day(kDay, segments)});
  config::Options options;
  options.Target = albums;
  ProgressQueue events(1);
  std::stop_source stop;
  ApplyOutcome outcome;
  // The engine runs in its own thread and this one takes the events by hand. apply() would not do
  // here: its reader empties the queue all the time, so no send would have to wait.
  std::jthread engine(
      [&] { outcome = ApplyPlanWithSummary(stop.get_token(), plan, events, options); });

  // Taking the first event lets one more in; the one after that must wait.
  EXPECT_EQ(events.receive(), event(kDayStart, kDay, "", 0, 0));
  stop.request_stop();
  // Hangs if the stop does not wake the waiting send. It also has to come before `outcome` is
  // read, which the other thread writes.
  engine.join();

  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->is(ErrCanceled()));
  EXPECT_TRUE(events.closed());
  // Closing a queue does not discard what it holds: the start of s1 can still be taken, and after
  // it there is nothing. The event whose send was cancelled never got in.
  EXPECT_EQ(events.tryReceive(), event(kSegmentStart, kDay, "s1", 0, 3));
  EXPECT_EQ(events.tryReceive(), std::nullopt);
}

TEST(ResolveTargetName, KeepsFirstsAndSuffixesRefusesOrRejectsRepeats) {
  struct Case {
    int occurrence;
    std::string mode;
    std::string name;   // expected name, or
    std::string error;  // expected error
  };
  // Occurrences 0 and 1 keep their name before the mode is even looked at, so an unknown mode
  // passes there. From 2 on the mode decides, and "ask" gives the same names as "suffix". The last
  // case shows that quotes, backslashes and line breaks in a mode are escaped in the message.
  const Case cases[] = {
      {1, "fail", "IMG_0001.JPG", ""},
      {0, "no such mode", "IMG_0001.JPG", ""},
      {2, "suffix", "IMG_0001_2.JPG", ""},
      {3, "ask", "IMG_0001_3.JPG", ""},
      {2, "fail", "", "filename collision: IMG_0001.JPG"},
      {2, "", "", "unsupported collision mode \"\""},
      {2, "say \"hi\"\\\n", "", "unsupported collision mode \"say \\\"hi\\\"\\\\\\n\""},
  };
  for (const Case& c : cases) {
    Result<std::string> name = resolveTargetName("IMG_0001.JPG", c.occurrence, c.mode);
    EXPECT_EQ(name ? *name : "", c.name) << c.mode;
    EXPECT_EQ(name ? "" : name.error().text(), c.error) << c.mode;
  }
}

TEST(UniqueName, PutsTheNumberBeforeTheLastExtension) {
  struct Case {
    std::string name;
    int n;
    std::string expected;
  };
  // The last dot of the file name decides, so "a.tar.gz" becomes "a.tar_2.gz". In ".profile"
  // nothing stands before the dot and the number comes first. A dot in a folder's name does not
  // count, and number 1 leaves the name as it is.
  const Case cases[] = {
      {"IMG_0001.JPG", 2, "IMG_0001_2.JPG"}, {"IMG_0001.JPG", 3, "IMG_0001_3.JPG"},
      {"a.tar.gz", 2, "a.tar_2.gz"},         {"README", 2, "README_2"},
      {".profile", 2, "_2.profile"},         {"x.", 2, "x_2."},
      {"dir.d/file", 4, "dir.d/file_4"},     {"IMG_0001.JPG", 1, "IMG_0001.JPG"},
  };
  for (const Case& c : cases) EXPECT_EQ(uniqueName(c.name, c.n), c.expected) << c.name;
}

}  // namespace
}  // namespace vandrel::transfer

#include "transfer/postcopy.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "scratch.h"
#include "testing/exfat_card.h"
#include "transfer/copier.h"

namespace vandrel::transfer {
namespace {

using namespace test;
using planning::DayPlan;
using planning::PlannedCopy;
using planning::ScanResult;
using planning::SegmentPlan;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kDay = "2024-06-01_zermatt";
const std::string kSeg = "2024-06-01_0912-1347_zermatt";
const std::string kSeg2 = "2024-06-01_1500-1510_taesch";
const std::string kDay2 = "2024-06-02_no_gps";
const std::string kSeg3 = "2024-06-02_0800-0800_no_gps";

ScanResult planOf(std::vector<std::pair<std::string, std::vector<SegmentPlan>>> days) {
  ScanResult plan;
  for (auto& [folder, segments] : days) {
    DayPlan day;
    day.FolderName = folder;
    for (const SegmentPlan& s : segments) day.FilesCount += static_cast<int>(s.Files.size());
    plan.TotalFiles += day.FilesCount;
    day.Segments = std::move(segments);
    plan.Days.push_back(std::move(day));
  }
  return plan;
}

SegmentPlan segment(std::string folder, std::vector<std::string> files) {
  SegmentPlan s;
  s.FolderName = std::move(folder);
  s.Files = std::move(files);
  return s;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs `work` as an ordinary user, so that directory permissions hold (root
// reads every directory whatever its mode): in a child process that takes
// the user id of "nobody" after `tree` has been handed to it. Returns what
// `work` returned. Without root, `work` simply runs here.
std::string asOrdinaryUser(const std::string& tree, const std::function<std::string()>& work) {
  if (::geteuid() != 0) return work();
  constexpr uid_t kNobody = 65534;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
  EXPECT_EQ(::lchown(tree.c_str(), kNobody, kNobody), 0);
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    std::string answer = "could not become nobody";
    if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
      answer = work();
    }
    (void)!::write(out[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

ContentHash hashOf(const std::string& bytes) {
  ContentHasher hasher;
  hasher.update(bytes.data(), bytes.size());
  return hasher.digest();
}

const FlushFileSystem noFlush = [](const std::string&) { return Status{}; };

std::string describe(const CleanupOutcome& out) {
  return fmt::format("deleted={} removed={} error={}", out.deletedFiles, out.removedDirs,
                     out.error ? out.error->text() : "none");
}

class PostCopyTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  const std::string card = scratch.path("card");
  const std::string albums = scratch.path("albums");

  std::string photo(const std::string& rel, std::string_view content = "jpeg") {
    std::string path = card + "/" + rel;
    writeFile(path, content);
    return path;
  }

  std::string target(const std::string& name, const std::string& seg = kSeg,
                     const std::string& day = kDay) const {
    return albums + "/" + day + "/" + seg + "/" + name;
  }

  // Copies by hand what the copy engine would copy and read back, for
  // clean-up tests that need no copy engine: each source to its target,
  // same content, both with an old modification time so that any later
  // write shows in their identities.
  std::vector<CopiedFile> copied(const std::vector<std::string>& sources) {
    std::vector<CopiedFile> copies;
    for (const std::string& source : sources) {
      CopiedFile copy;
      copy.Source = source;
      copy.Target = target(std::string(baseName(source)));
      writeFile(copy.Target, readFile(source));
      copy.source = identityOfPath(source);
      copy.target = identityOfPath(copy.Target);
      copy.hash = hashOf(readFile(source));
      copy.check = ContentCheck::Match;
      copies.push_back(copy);
    }
    return copies;
  }

  static struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  static FileIdentity identityOfPath(const std::string& path) {
    const timespec lastYear[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 365 * 86'400, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), lastYear, AT_SYMLINK_NOFOLLOW), 0) << path;
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return FileIdentity::of(st);
  }

  // A flush that records the targets it was asked for and checks that no
  // source has been deleted yet.
  FlushFileSystem recordingFlush(std::vector<std::string>& flushed,
                                 const std::vector<CopiedFile>& copies) {
    return [&flushed, &copies](const std::string& path) -> Status {
      for (const CopiedFile& copy : copies) {
        EXPECT_TRUE(exists(copy.Source)) << "deleted before the flush: " << copy.Source;
      }
      flushed.push_back(path);
      return {};
    };
  }
};

// --- walking the plan ---

TEST_F(PostCopyTest, IterationNamesEveryTargetAsTheCopyEngineDid) {
  const std::string a = photo("100/IMG_0001.JPG", "1"), b = photo("101/IMG_0001.JPG", "22"),
                    c = photo("102/IMG_0001.JPG", "333"), d = photo("100/IMG_0002.JPG", "4"),
                    e = photo("103/IMG_0001.JPG", "55"), f = photo("100/img_0001.jpg", "6"),
                    g = photo("105/IMG_0001_2.JPG", "77");
  const ScanResult plan = planOf({{kDay, {segment(kSeg, {a, b, c, f, g}), segment(kSeg2, {d, e})}},
                                  {kDay2, {segment(kSeg3, {photo("104/IMG_0001.JPG", "7")})}}});
  config::Options options;
  options.Target = albums;
  ProgressQueue events(kProgressQueueCapacity);
  std::jthread reader([&] {
    while (events.receive()) {
    }
  });
  const ApplyOutcome applied = ApplyPlanWithSummary({}, plan, events, options);
  ASSERT_FALSE(applied.error) << applied.error->text();

  std::vector<PlannedCopy> visited;
  Status walked = IteratePlannedCopies(albums, "suffix", plan, [&](const auto& s, const auto& t) {
    visited.push_back({s, t});
    return Status{};
  });

  ASSERT_TRUE(walked);
  ASSERT_EQ(visited.size(), applied.summary.Copied.size());
  for (std::size_t i = 0; i < visited.size(); ++i) {
    EXPECT_EQ(visited[i].Source, applied.summary.Copied[i].Source);
    EXPECT_EQ(visited[i].Target, applied.summary.Copied[i].Target);
  }
  // The card's own IMG_0001_2.JPG keeps its name; the repeats go round it.
  EXPECT_EQ(visited[1].Target, target("IMG_0001_3.JPG"));
  EXPECT_EQ(visited[2].Target, target("IMG_0001_4.JPG"));
  EXPECT_EQ(visited[3].Target, target("img_0001_5.jpg"));
  EXPECT_EQ(visited[4].Target, target("IMG_0001_2.JPG"));
  EXPECT_EQ(visited[6].Target, target("IMG_0001.JPG", kSeg2));
}

TEST_F(PostCopyTest, IterationStopsAtARejectedNameOrAFailedVisit) {
  const ScanResult plan = planOf(
      {{kDay, {segment(kSeg, {"a/IMG_1.JPG", "a/IMG_2.JPG", "b/IMG_1.JPG", "c/IMG_3.JPG"})}}});
  struct Case {
    std::string mode;
    int failAt;  // the visit that fails, or 0
    std::string error;
    int visits;
  };
  const Case cases[] = {
      {"fail", 0, "filename collision: IMG_1.JPG", 2},
      {"other", 0, "unsupported collision mode \"other\"", 2},
      {"ask", 0, "", 4},
      {"suffix", 1, "stop here", 1},
  };
  for (const Case& c : cases) {
    int visits = 0;
    Status walked = IteratePlannedCopies(albums, c.mode, plan, [&](const auto&, const auto&) {
      return ++visits == c.failAt ? fail("stop here") : Status{};
    });
    EXPECT_EQ(walked ? "" : walked.error().text(), c.error) << c.mode;
    EXPECT_EQ(visits, c.visits) << c.mode;
  }
  EXPECT_FALSE(exists(albums)) << "the walk creates nothing";
}

// --- verification ---

TEST_F(PostCopyTest, VerificationCountsEachFileOnce) {
  std::vector<std::string> sources;
  for (int i = 1; i <= 8; ++i) sources.push_back(photo(fmt::format("100/IMG_{}.JPG", i), "photo"));
  const ScanResult plan = planOf({{kDay, {segment(kSeg, sources)}}});
  const VerifyOutcome before = VerifyPlannedCopies(plan, albums, "suffix");
  EXPECT_EQ(before.report, (VerifyReport{8, 0, 8, 0, 0, 0, 0}));

  copied(sources);
  EXPECT_EQ(VerifyPlannedCopies(plan, albums, "suffix").report,
            (VerifyReport{8, 8, 0, 0, 0, 0, 0}));

  fs::remove(sources[0]);                               // vanished source
  fs::remove(target("IMG_2.JPG"));                      // missing target
  writeFile(target("IMG_3.JPG"), "resized photo");      // another size
  fs::remove(target("IMG_4.JPG"));                      // a link back at the source has
  fs::create_symlink(sources[3], target("IMG_4.JPG"));  // the size, but is no copy
  fs::remove(target("IMG_5.JPG"));                      // a folder in its place
  fs::create_directory(target("IMG_5.JPG"));

  const VerifyOutcome after = VerifyPlannedCopies(plan, albums, "suffix");
  EXPECT_FALSE(after.error);
  EXPECT_EQ(after.report, (VerifyReport{8, 3, 1, 3, 1, 0, 0}));
  // A source below something that is not a folder: its status cannot be read.
  const ScanResult odd = planOf({{kDay, {segment(kSeg, {sources[6] + "/IMG_7.JPG"})}}});
  EXPECT_EQ(VerifyPlannedCopies(odd, albums, "suffix").report, (VerifyReport{1, 0, 0, 0, 0, 1, 0}));

  // A file where the target's segment folder should be: the target's status
  // cannot be read.
  fs::remove_all(albums + "/" + kDay);
  writeFile(albums + "/" + kDay, "not a folder");
  EXPECT_EQ(VerifyPlannedCopies(plan, albums, "suffix").report,
            (VerifyReport{8, 0, 0, 0, 1, 0, 7}));
}

TEST_F(PostCopyTest, VerificationFollowsTheCollisionMode) {
  const std::string a = photo("100/IMG_0001.JPG", "1"), b = photo("101/IMG_0001.JPG", "22"),
                    c = photo("102/IMG_0001.JPG", "333");
  const ScanResult plan = planOf({{kDay, {segment(kSeg, {a, b, c})}}});
  writeFile(target("IMG_0001.JPG"), "1");
  writeFile(target("IMG_0001_2.JPG"), "22");
  writeFile(target("IMG_0001_3.JPG"), "333");

  EXPECT_EQ(VerifyPlannedCopies(plan, albums, "ask").report, (VerifyReport{3, 3, 0, 0, 0, 0, 0}));
  const VerifyOutcome failed = VerifyPlannedCopies(plan, albums, "fail");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->text(), "filename collision: IMG_0001.JPG");
  EXPECT_EQ(failed.report, (VerifyReport{1, 1, 0, 0, 0, 0, 0}));
}

// --- the source root ---

TEST(IsPathUnderRoot, JudgesByCleanedText) {
  struct Case {
    std::string path, root;
    bool under;
  };
  const Case cases[] = {
      {"/media/card/DCIM/a.jpg", "/media/card", true},
      {"/media/card", "/media/card", true},
      {"/media/card/", "/media/card", true},
      {"/media/card/DCIM/a.jpg", "/media/card/", true},
      {"/media/cardX/a.jpg", "/media/card", false},
      {"/media/a.jpg", "/media/card", false},
      {"/media/card/../card/DCIM/a.jpg", "/media/card", true},
      {"/media/card/../a.jpg", "/media/card", false},
      {"/media/card/..cache/a.jpg", "/media/card", true},
      {"/media//card/./DCIM/a.jpg", "/media/card", true},
      {"/anything/at/all", "/", true},
      {"/media", "/media/card", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPathUnderRoot(c.path, c.root), c.under) << c.path << " under " << c.root;
  }
}

TEST_F(PostCopyTest, RelativePathsAreJudgedFromTheWorkingDirectory) {
  fs::create_directories(card);
  ScopedCwd cwd(card);
  EXPECT_TRUE(isPathUnderRoot("DCIM/a.jpg", card));
  EXPECT_TRUE(isPathUnderRoot(card + "/DCIM/a.jpg", "."));
  EXPECT_FALSE(isPathUnderRoot("../a.jpg", "."));
}

// --- clean-up ---

TEST_F(PostCopyTest, CleanupEmptiesACopiedCardButKeepsItsRoot) {
  const std::vector<CopiedFile> copies =
      copied({photo("DCIM/100CAM/IMG_1.JPG"), photo("DCIM/100CAM/IMG_2.JPG")});
  fs::create_directories(card + "/MISC");
  writeFile(card + "/MISC/.hidden", "");
  std::vector<std::string> flushed;

  const CleanupOutcome out =
      DeleteVerifiedSources(copies, card, nullptr, {.flush = recordingFlush(flushed, copies)});

  EXPECT_EQ(describe(out), "deleted=2 removed=2 error=none");
  EXPECT_THAT(flushed, ElementsAre(copies[0].Target)) << "one flush per file system";
  EXPECT_TRUE(fs::is_directory(card));
  EXPECT_FALSE(exists(card + "/DCIM"));
  EXPECT_TRUE(exists(card + "/MISC/.hidden"));
  for (const CopiedFile& copy : copies) EXPECT_EQ(readFile(copy.Target), "jpeg");
}

// Empty folders the user keeps under a broad source (a home directory)
// are none of the clean-up's business: only what its deletions emptied goes.
TEST_F(PostCopyTest, CleanupRemovesOnlyTheFoldersItsDeletionsEmptied) {
  const std::vector<CopiedFile> copies =
      copied({photo("DCIM/100CAM/IMG_1.JPG"), photo("DCIM/101CAM/sub/IMG_2.JPG")});
  fs::create_directories(card + "/DCIM/101CAM/empty");
  fs::create_directories(card + "/Projects/empty/deeper");
  writeFile(card + "/DCIM/102CAM/.nomedia", "");

  const CleanupOutcome out = DeleteVerifiedSources(copies, card, nullptr, {.flush = noFlush});

  EXPECT_EQ(describe(out), "deleted=2 removed=2 error=none");  // 100CAM, 101CAM/sub
  EXPECT_FALSE(exists(card + "/DCIM/100CAM"));
  EXPECT_FALSE(exists(card + "/DCIM/101CAM/sub"));
  EXPECT_TRUE(exists(card + "/DCIM/101CAM/empty"));
  EXPECT_TRUE(exists(card + "/Projects/empty/deeper"));
  EXPECT_TRUE(exists(card + "/DCIM/102CAM/.nomedia"));
}

TEST_F(PostCopyTest, CleanupKeepsEverySourceWithoutACopyReadBackIntact) {
  const std::string outside = scratch.path("elsewhere/IMG_9.JPG");
  writeFile(outside, "jpeg");
  std::vector<CopiedFile> copies =
      copied({photo("100/IMG_1.JPG"), photo("100/IMG_2.JPG"), photo("100/IMG_3.JPG"),
              photo("100/IMG_4.JPG"), photo("100/IMG_5.JPG"), photo("100/IMG_6.JPG"),
              photo("100/IMG_7.JPG"), photo("100/IMG_8.JPG"), photo("100/IMG_A.JPG"),
              photo("100/IMG_B.JPG"), photo("100/IMG_C.JPG"), photo("100/IMG_D.JPG"), outside});
  copies.push_back(copies.back());
  copies.back().Source = card + "/../elsewhere/IMG_9.JPG";
  fs::remove(target("IMG_1.JPG"));                     // the target went meanwhile
  writeFile(target("IMG_2.JPG"), "jpeg, but longer");  // the target was resized
  fs::remove(target("IMG_3.JPG"));                     // a link back at the source
  fs::create_symlink(copies[2].Source, target("IMG_3.JPG"));
  fs::remove(target("IMG_6.JPG"));  // a link to another file of that size
  fs::create_symlink(photo("100/OTHER.JPG"), target("IMG_6.JPG"));
  fs::remove(copies[3].Source);  // the source went meanwhile
  // A target folder that is a link onto the card's folder: the "copy" is
  // the source itself.
  fs::create_directory_symlink(card + "/100", albums + "/" + kDay + "/" + kSeg2);
  copies[4].Target = target("IMG_5.JPG", kSeg2);
  writeFile(target("IMG_7.JPG"), "JPEG");  // the copy was rewritten since its read-back
  writeFile(copies[7].Source, "JPEG");     // the source was rewritten since its copy
  fs::remove(copies[8].Source);            // another file now bears the source's name
  writeFile(copies[8].Source, "gpej");
  copies[9].check = ContentCheck::Mismatch;  // read back as other bytes
  copies[10].check = ContentCheck::NotRead;  // the read-back was stopped
  copies[11].check = ContentCheck::Unreadable;
  std::vector<std::string> flushed;
  const FlushFileSystem flush = [&flushed](const std::string& path) -> Status {
    flushed.push_back(path);
    return {};
  };

  const CleanupOutcome out = DeleteVerifiedSources(copies, card, nullptr, {.flush = flush});

  EXPECT_EQ(describe(out), "deleted=0 removed=0 error=none");
  // Card files still in their places are judged by their bytes right before
  // they would go, after the flush: only those flushed for.
  EXPECT_EQ(flushed, std::vector<std::string>{copies[7].Target});
  for (const char* name : {"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG", "IMG_5.JPG", "IMG_6.JPG",
                           "IMG_B.JPG", "IMG_C.JPG", "IMG_D.JPG"}) {
    EXPECT_EQ(readFile(card + "/100/" + name), "jpeg") << name;
  }
  EXPECT_EQ(readFile(card + "/100/IMG_8.JPG"), "JPEG");
  EXPECT_EQ(readFile(card + "/100/IMG_A.JPG"), "gpej");
  EXPECT_EQ(readFile(outside), "jpeg");
}

// A photo and its sidecars leave the card together or not at all. Each
// case spoils one thing about the group of IMG_1.JPG with IMG_1.XMP and
// IMG_1.WAV; IMG_2.JPG with its IMG_2.XMP is always freed.
TEST_F(PostCopyTest, CleanupFreesAPhotoOnlyTogetherWithItsSidecars) {
  const struct {
    const char* what;
    std::function<void(std::vector<CopiedFile>&)> spoil;
    std::vector<std::string> kept;  // "name: reason"
  } cases[] = {
      {"all read back intact", [](std::vector<CopiedFile>&) {}, {}},
      {"a sidecar read back as other bytes",
       [](std::vector<CopiedFile>& copies) { copies[1].check = ContentCheck::Mismatch; },
       {"IMG_1.JPG: kept with its sidecar IMG_1.XMP", "IMG_1.WAV: kept with IMG_1.JPG"}},
      {"a sidecar whose copy failed",
       [](std::vector<CopiedFile>& copies) { copies.erase(copies.begin() + 2); },
       {"IMG_1.JPG: its sidecar IMG_1.WAV has no verified copy", "IMG_1.XMP: kept with IMG_1.JPG"}},
      {"a sidecar changed on the card since its copy",
       [](std::vector<CopiedFile>& copies) { writeFile(copies[2].Source, "other"); },
       {"IMG_1.JPG: kept with its sidecar IMG_1.WAV", "IMG_1.WAV: it differs from its copy",
        "IMG_1.XMP: kept with IMG_1.JPG"}},
      {"the photo read back as other bytes",
       [](std::vector<CopiedFile>& copies) { copies[0].check = ContentCheck::Mismatch; },
       {"IMG_1.WAV: kept with IMG_1.JPG", "IMG_1.XMP: kept with IMG_1.JPG"}},
      {"the photo's copy failed",
       [](std::vector<CopiedFile>& copies) { copies.erase(copies.begin()); },
       {"IMG_1.WAV: its photo or video stays on the card",
        "IMG_1.XMP: its photo or video stays on the card"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(card);
    fs::remove_all(albums);
    std::vector<CopiedFile> copies =
        copied({photo("100/IMG_1.JPG"), photo("100/IMG_1.XMP", "xmp"),
                photo("100/IMG_1.WAV", "wav"), photo("100/IMG_2.JPG"), photo("100/IMG_2.XMP")});
    copies[0].Sidecars = {copies[1].Source, copies[2].Source};
    copies[1].SidecarOf = copies[2].SidecarOf = copies[0].Source;
    copies[3].Sidecars = {copies[4].Source};
    copies[4].SidecarOf = copies[3].Source;
    c.spoil(copies);

    const CleanupOutcome out = DeleteVerifiedSources(copies, card, nullptr, {.flush = noFlush});

    std::vector<std::string> kept;
    for (const KeptSource& k : out.kept) {
      kept.push_back(std::string(baseName(k.source)) + ": " + k.reason);
    }
    std::ranges::sort(kept);
    EXPECT_EQ(kept, c.kept);
    const bool group1Freed = c.kept.empty();
    for (const char* name : {"IMG_1.JPG", "IMG_1.XMP", "IMG_1.WAV"}) {
      EXPECT_EQ(exists(card + "/100/" + name), !group1Freed) << name;
    }
    EXPECT_FALSE(exists(card + "/100/IMG_2.JPG"));
    EXPECT_FALSE(exists(card + "/100/IMG_2.XMP"));
    EXPECT_EQ(out.deletedFiles, group1Freed ? 5 : 2);
    EXPECT_EQ(out.deletedSidecars, group1Freed ? 3 : 1);
    EXPECT_EQ(out.keptSidecars, group1Freed ? 0 : 2);
  }
}

// A card folder swapped for a link at the clean-up screen, pointing at a
// folder outside the card that holds the very files that were copied:
// nothing is deleted through the link.
TEST_F(PostCopyTest, CleanupNeverFollowsAFolderSwappedForALink) {
  const std::vector<CopiedFile> copies =
      copied({photo("DCIM/100CAM/IMG_1.JPG"), photo("DCIM/100CAM/IMG_2.JPG")});
  fs::rename(card + "/DCIM/100CAM", scratch.path("moved"));
  fs::create_directory_symlink(scratch.path("moved"), card + "/DCIM/100CAM");

  const CleanupOutcome out = DeleteVerifiedSources(copies, card, nullptr, {.flush = noFlush});

  EXPECT_EQ(describe(out), "deleted=0 removed=0 error=none");
  EXPECT_TRUE(exists(scratch.path("moved/IMG_1.JPG")));
  EXPECT_TRUE(exists(scratch.path("moved/IMG_2.JPG")));
}

// Some FUSE file systems move no change time apart from the modification
// time: a rewrite in place with its times put back (touch -r) then keeps
// the whole identity.
FileIdentity identityWithoutChangeTime(const struct stat& status) {
  FileIdentity identity = FileIdentity::of(status);
  identity.changed = identity.modified;
  return identity;
}

// Writes `bytes` over the file at `path` in place, its times put back.
void rewriteInPlace(const std::string& path, const std::string& bytes) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << bytes;
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Between the read-back and the clean-up, on a file system whose identity
// cannot tell a rewrite in place: the watch tells it, and where there is no
// watch the copy is read back once more.
TEST_F(PostCopyTest, ACopyOrCardFileChangedSinceTheReadBackKeepsItsCardFile) {
  struct Case {
    const char* name;
    bool watched;
    std::function<void(const CopiedFile&)> change;
    std::string kept;  // the reason, or "" when the card file goes
  };
  const std::vector<Case> cases = {
      {"untouched, watched", true, nullptr, ""},
      {"untouched, unwatched", false, nullptr, ""},
      {"copy rewritten, watched", true,
       [](const CopiedFile& copy) { rewriteInPlace(copy.Target, "JPEG"); },
       "its copy changed after it was read back"},
      {"copy rewritten, unwatched", false,
       [](const CopiedFile& copy) { rewriteInPlace(copy.Target, "JPEG"); },
       "its copy reads back wrong"},
      {"card file rewritten, watched", true,
       [](const CopiedFile& copy) { rewriteInPlace(copy.Source, "JPEG"); },
       "it differs from its copy"},
      {"card file rewritten, unwatched", false,
       [](const CopiedFile& copy) { rewriteInPlace(copy.Source, "JPEG"); },
       "it differs from its copy"},
      {"copy moved away and back, watched", true,
       [](const CopiedFile& copy) {
         fs::rename(copy.Target, copy.Target + ".tmp");
         fs::rename(copy.Target + ".tmp", copy.Target);
       },
       "its copy changed after it was read back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(card);
    fs::remove_all(albums);
    std::vector<CopiedFile> copies = copied({photo("DCIM/100CAM/IMG_1.JPG")});
    for (CopiedFile& copy : copies) {
      copy.source = identityWithoutChangeTime(statOf(copy.Source));
      copy.target = identityWithoutChangeTime(statOf(copy.Target));
    }
    ChangeWatch watch = ChangeWatch::start();
    if (c.watched) {
      ASSERT_TRUE(watch.watchFolderOf(copies[0].Target));
      ASSERT_TRUE(watch.watchFolderOf(copies[0].Source));
    }
    if (c.change) c.change(copies[0]);

    const CleanupOutcome out = DeleteVerifiedSources(
        copies, card, &watch, {.flush = noFlush, .identityOf = identityWithoutChangeTime});

    EXPECT_EQ(out.deletedFiles, c.kept.empty() ? 1 : 0);
    EXPECT_EQ(exists(copies[0].Source), !c.kept.empty());
    if (c.kept.empty()) {
      EXPECT_THAT(out.kept, IsEmpty());
    } else {
      ASSERT_EQ(out.kept.size(), 1u);
      EXPECT_EQ(out.kept[0].source, copies[0].Source);
      EXPECT_EQ(out.kept[0].reason, c.kept);
    }
  }
}

// Puts another file with `bytes` in the place of the file at `path`, with
// its times: what a FAT-family card shows after it was taken out and put
// back (its files numbered anew), or a twin camera's card in its place.
void putOnAnotherCard(const std::string& path, const std::string& bytes) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const std::string other = path + ".other";
  writeFile(other, bytes);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  fs::rename(other, path);
}

// On a FAT-family card (played by the identity seam: no change time of its
// own), and for every copy of an earlier run, the identity of a card file
// cannot say that it still holds what was copied: only its bytes, read
// again right before it goes, can. The watch starts after the change, as
// it does in a run after the one that copied.
TEST_F(PostCopyTest, OnAFatCardOnlyItsBytesReadAgainFreeACardFile) {
  struct Case {
    const char* name;
    bool earlier;  // a copy of an earlier run, read back in this one
    std::function<void(const CopiedFile&)> change;
    std::string kept;  // the reason, or "" when the card file goes
  };
  const std::vector<Case> cases = {
      {"untouched", false, nullptr, ""},
      {"untouched, copied by an earlier run", true, nullptr, ""},
      {"rewritten in place while it was copied, times put back", false,
       [](const CopiedFile& copy) { rewriteInPlace(copy.Source, "JPEG"); },
       "it differs from its copy"},
      {"edited in the camera after an earlier run, times put back", true,
       [](const CopiedFile& copy) { rewriteInPlace(copy.Source, "JPEG"); },
       "it differs from its copy"},
      {"taken out and put back", false,
       [](const CopiedFile& copy) { putOnAnotherCard(copy.Source, "jpeg"); }, ""},
      {"a twin camera's card: same name, size and times, other bytes", true,
       [](const CopiedFile& copy) { putOnAnotherCard(copy.Source, "JPEG"); },
       "it differs from its copy"},
      {"its copy removed", false, [](const CopiedFile& copy) { fs::remove(copy.Target); },
       "its copy is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(card);
    fs::remove_all(albums);
    std::vector<CopiedFile> copies = copied({photo("DCIM/100CAM/IMG_1.JPG")});
    for (CopiedFile& copy : copies) {
      copy.source = identityWithoutChangeTime(statOf(copy.Source));
      copy.target = identityWithoutChangeTime(statOf(copy.Target));
      copy.reread = c.earlier;
    }
    if (c.change) c.change(copies[0]);
    ChangeWatch watch = ChangeWatch::start();
    ASSERT_TRUE(watch.watchFolderOf(copies[0].Target));
    ASSERT_TRUE(watch.watchFolderOf(copies[0].Source));

    const CleanupOutcome out = DeleteVerifiedSources(
        copies, card, &watch, {.flush = noFlush, .identityOf = identityWithoutChangeTime});

    EXPECT_EQ(exists(copies[0].Source), !c.kept.empty());
    std::vector<std::string> kept;
    for (const KeptSource& k : out.kept) kept.push_back(k.reason);
    EXPECT_EQ(kept, c.kept.empty() ? std::vector<std::string>{} : std::vector{c.kept});
  }
}

// The same on a real exFAT card where this machine can mount one.
TEST_F(PostCopyTest, OnARealExfatCardOnlyItsBytesReadAgainFreeACardFile) {
  testing::ExfatCard exfat(scratch.path("card.img"), card);
  if (const auto& why = exfat.unavailable()) {
    GTEST_SKIP() << *why << " (OnAFatCardOnlyItsBytesReadAgainFreeACardFile plays the same)";
  }
  const std::vector<CopiedFile> copies =
      copied({photo("DCIM/100CAM/IMG_1.JPG"), photo("DCIM/100CAM/IMG_2.JPG"),
              photo("DCIM/101CAM/IMG_3.JPG")});
  rewriteInPlace(copies[1].Source, "JPEG");
  putOnAnotherCard(copies[2].Source, "JPEG");
  ASSERT_TRUE(exfat.remount());
  ChangeWatch watch = ChangeWatch::start();
  for (const CopiedFile& copy : copies) {
    watch.watchFolderOf(copy.Target);
    watch.watchFolderOf(copy.Source);
  }

  const CleanupOutcome out = DeleteVerifiedSources(copies, card, &watch, {.flush = noFlush});

  EXPECT_EQ(describe(out), "deleted=1 removed=0 error=none");
  EXPECT_FALSE(exists(copies[0].Source));
  EXPECT_EQ(readFile(copies[1].Source), "JPEG");
  EXPECT_EQ(readFile(copies[2].Source), "JPEG");
  std::vector<std::string> kept;
  for (const KeptSource& k : out.kept)
    kept.push_back(std::string(baseName(k.source)) + ": " + k.reason);
  EXPECT_THAT(kept, ElementsAre("IMG_2.JPG: it differs from its copy",
                                "IMG_3.JPG: it differs from its copy"));
}

// A copy edited while the flush before the deletions takes its time: each
// copy is looked at again after the flush, right before its card file goes.
TEST_F(PostCopyTest, ACopyChangedDuringTheFlushKeepsItsCardFile) {
  const std::vector<CopiedFile> copies =
      copied({photo("DCIM/100CAM/IMG_1.JPG"), photo("DCIM/100CAM/IMG_2.JPG")});
  const FlushFileSystem slowFlush = [&copies](const std::string&) -> Status {
    writeFile(copies[1].Target, "JPEG");
    return {};
  };

  const CleanupOutcome out = DeleteVerifiedSources(copies, card, nullptr, {.flush = slowFlush});

  EXPECT_EQ(describe(out), "deleted=1 removed=0 error=none");
  EXPECT_FALSE(exists(copies[0].Source));
  EXPECT_TRUE(exists(copies[1].Source));
  ASSERT_EQ(out.kept.size(), 1u);
  EXPECT_EQ(out.kept[0].reason, "its copy changed after it was read back");
}

// Something mounted over a card folder at the clean-up screen leads outside
// the card as a link would: its files stay, and the summary says why.
TEST_F(PostCopyTest, NothingIsDeletedBeyondTheCardsMount) {
  std::vector<CopiedFile> copies =
      copied({photo("DCIM/100CAM/IMG_1.JPG"), photo("DCIM/101CAM/IMG_2.JPG")});
  // Elsewhere, the very same file (a hard link) under the same name.
  const std::string elsewhere = scratch.path("elsewhere");
  fs::create_directories(elsewhere);
  fs::create_hard_link(copies[0].Source, elsewhere + "/IMG_1.JPG");
  copies[0].source = identityOfPath(copies[0].Source);
  const std::string folder = card + "/DCIM/100CAM";
  if (::mount(elsewhere.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  }

  const CleanupOutcome out = DeleteVerifiedSources(copies, card, nullptr, {.flush = noFlush});
  ::umount2(folder.c_str(), MNT_DETACH);

  EXPECT_EQ(out.deletedFiles, 1);
  EXPECT_TRUE(exists(elsewhere + "/IMG_1.JPG"));
  EXPECT_TRUE(exists(copies[0].Source));
  EXPECT_FALSE(exists(copies[1].Source));
  ASSERT_EQ(out.kept.size(), 1u);
  EXPECT_EQ(out.kept[0].reason, "its folder is gone or lies on another mount than the card");
}

TEST_F(PostCopyTest, AFailedFlushDeletesNothing) {
  const std::vector<CopiedFile> copies =
      copied({photo("DCIM/100CAM/IMG_1.JPG"), photo("DCIM/100CAM/IMG_2.JPG")});
  const FlushFileSystem failing = [](const std::string& path) -> Status {
    return fail(Error::wrap("syncfs " + path, Error("input/output error")));
  };

  const CleanupOutcome out = DeleteVerifiedSources(copies, card, nullptr, {.flush = failing});

  EXPECT_EQ(describe(out),
            "deleted=0 removed=0 error=flush copies to disk before deleting "
            "sources: syncfs " +
                copies[0].Target + ": input/output error");
  for (const CopiedFile& copy : copies) EXPECT_TRUE(exists(copy.Source)) << copy.Source;
}

TEST_F(PostCopyTest, TheRealFlushReachesTheFileSystem) {
  writeFile(target("IMG_1.JPG"), "jpeg");
  EXPECT_TRUE(syncFileSystemOf(target("IMG_1.JPG")));
  Status missing = syncFileSystemOf(target("IMG_2.JPG"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + target("IMG_2.JPG") + ": no such file or directory");
}

TEST_F(PostCopyTest, AnUnlistableRootStillLosesItsCopiedFiles) {
  const std::vector<CopiedFile> copies =
      copied({photo("IMG_1.JPG"), photo("IMG_2.JPG"), photo("100/IMG_3.JPG")});
  fs::create_directories(card + "/EMPTY");
  fs::create_directories(card + "/locked");
  ::chmod(card.c_str(), 0300);  // may enter and delete, may not list
  ::chmod((card + "/locked").c_str(), 0);

  const std::string out = asOrdinaryUser(scratch.path(), [&] {
    // Handing the files over changed them (their change times): take them
    // as they are now.
    std::vector<CopiedFile> handedOver = copies;
    for (CopiedFile& copy : handedOver) {
      copy.source = identityOfPath(copy.Source);
      copy.target = identityOfPath(copy.Target);
    }
    return describe(DeleteVerifiedSources(handedOver, card, nullptr));
  });

  ::chmod(card.c_str(), 0755);
  ::chmod((card + "/locked").c_str(), 0755);
  EXPECT_EQ(out, "deleted=3 removed=1 error=none");
  EXPECT_FALSE(exists(copies[0].Source));
  EXPECT_FALSE(exists(card + "/100"));
  EXPECT_TRUE(exists(card + "/EMPTY"));
}

TEST_F(PostCopyTest, AMissingRootDeletesNothing) {
  const std::vector<CopiedFile> copies = copied({photo("IMG_1.JPG")});
  const std::string gone = scratch.path("no-such-card");
  const CleanupOutcome out = DeleteVerifiedSources(copies, gone, nullptr, {.flush = noFlush});
  EXPECT_EQ(describe(out),
            "deleted=0 removed=0 error=open source " + gone + ": no such file or directory");
  EXPECT_TRUE(exists(copies[0].Source));
}

TEST_F(PostCopyTest, CopiesOnTheSourcesFileSystemAreTold) {
  const std::vector<CopiedFile> copies = copied({photo("IMG_1.JPG")});
  EXPECT_TRUE(copiesShareFileSystemWithSources(copies));  // one scratch folder holds both
  EXPECT_FALSE(copiesShareFileSystemWithSources({}));
}

}  // namespace
}  // namespace vandrel::transfer

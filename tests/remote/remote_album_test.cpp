/*
 * Exercises an album on a remote end to end: uploads under temporary names, publishing by rename,
 * listing, text files, sweeping and the lock. The shared fixture opens `album` on a served folder,
 * and the tests compare its answers with the files that lie in that folder. Most tests run on both
 * WebDAV and SFTP, with a Server parameter stating what each offers, because publishing and
 * locking depend on whether the server refuses to rename onto a taken name. Separate fixtures
 * cover what holds on one server alone, and listings from the local disk.
 */
#include "remote/remote_album.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "base/cancel.h"
#include "served_folder.h"

namespace vandrel::remote {
namespace {

// file_size is unsigned while the album counts bytes in signed 64 bits. It throws when the file is
// missing, which ends the test.
std::int64_t sizeOf(const std::string& path) {
  return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::readFile;
using ::testing::StartsWith;
using testing::writeFile;

// An album on a test server, with photos on a card of the test's.
class RemoteAlbumTest : public ServedAlbumTest {
 protected:
  // A local file of `bytes` that differ from block to block.
  std::string localPhoto(const std::string& name, std::size_t bytes) {
    std::string content(bytes, '\0');
    // The pattern repeats every 251 bytes, which divides no power of two, so blocks put in the
    // wrong place show up in a comparison.
    for (std::size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>(i * 7919 % 251);
    writeFile(scratch.path("card/" + name), content);
    return scratch.path("card/" + name);
  }

  // Joins the pieces of a read into one string; an error is passed on, so the caller can print its
  // cause.
  Result<std::string> readBack(const std::string& path) {
    std::string bytes;
    Status read = album->read({}, path, [&](std::string_view piece) {
      bytes += piece;
      return Status{};
    });
    if (!read) return fail(read.error());
    return bytes;
  }
};

// An entry of a listing in a line: "IMG_0001.JPG file 3 <nanos|none>",
// "2024 folder".
std::vector<std::string> describe(const std::vector<album::TreeEntry>& entries) {
  std::vector<std::string> lines;
  for (const album::TreeEntry& entry : entries) {
    // A folder's line has no size or time, so tests need not predict them. One name that is both
    // folder and file shows up as "folder and file".
    if (entry.isFolder) {
      lines.push_back(entry.name + " folder" + (entry.isFile ? " and file" : ""));
      continue;
    }
    lines.push_back(entry.name + (entry.isFile ? " file " : " other ") +
                    std::to_string(entry.size) + " " +
                    (entry.modifiedNanos ? std::to_string(*entry.modifiedNanos) : "none"));
  }
  return lines;
}

class OnBothServers : public RemoteAlbumTest, public ::testing::WithParamInterface<Server> {
 protected:
  // Opens the album on the server of the current parameter, so each test in this group runs once
  // per server.
  void SetUp() override { open(GetParam()); }
};

TEST_P(OnBothServers, TellsWhatTheRemoteOffers) {
  // The expected values come from the parameter, so a wrong entry there would fail here before it
  // misleads the other tests.
  EXPECT_EQ(album->info().hashes, GetParam().hashes);
  EXPECT_EQ(album->info().keepsModTimes, GetParam().keepsModTimes);
  EXPECT_FALSE(album->info().caseInsensitive);
  EXPECT_TRUE(album->info().canMove);

  // The answer has two layers: whether the probe worked, and whether the server refuses to rename
  // onto a taken name. The refusal is tested with real files, hence the check for leftovers below.
  Result<bool> refuses = album->probeRename({});
  ASSERT_TRUE(refuses) << refuses.error().text();
  EXPECT_EQ(*refuses, GetParam().refusesReplace);
  // The probe leaves nothing behind.
  EXPECT_THAT(namesOnServer(""), IsEmpty());
}

TEST_P(OnBothServers, UploadsAndPublishesWholeFiles) {
  const std::string photo = localPhoto("IMG 0001 #1.JPG", 300 * 1024);
  ASSERT_TRUE(album->mkdir({}, "2024/day one"));
  // Starts at -1, so a progress callback that is never called cannot be mistaken for one that
  // reported 0.
  std::int64_t lastBytes = -1;
  Result<std::string> temp = album->upload({}, photo, "2024/day one", "IMG 0001 #1.JPG",
                                           [&](std::int64_t bytes) { lastBytes = bytes; });
  ASSERT_TRUE(temp) << temp.error().text();
  // The temporary file lies in the target's own folder, hidden by a leading dot and marked with
  // .vandrel-, by which a later sweep can recognise it.
  EXPECT_THAT(*temp, StartsWith("2024/day one/.IMG 0001 #1.JPG.vandrel-"));
  EXPECT_EQ(lastBytes, 300 * 1024);
  EXPECT_EQ(readFile(onServer(*temp)), readFile(photo));

  const std::string name = "2024/day one/IMG 0001 #1.JPG";
  // publish takes the size to expect and whether the server itself refuses taken names. Afterwards
  // the folder holds the final name alone, so the upload was moved and not copied.
  Status published = album->publish({}, *temp, name, sizeOf(photo), GetParam().refusesReplace);
  ASSERT_TRUE(published) << published.error().text();
  EXPECT_THAT(namesOnServer("2024/day one"), ElementsAre("IMG 0001 #1.JPG"));
  Result<std::string> back = readBack(name);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, readFile(photo));

  ASSERT_TRUE(album->remove({}, name));
  EXPECT_THAT(namesOnServer("2024/day one"), IsEmpty());
  // Removing twice succeeds, so a cleanup can be repeated without first asking whether the file is
  // there.
  EXPECT_TRUE(album->remove({}, name)) << "a missing file is removed already";
}

// An upload that does not hold the source's bytes is never published,
// whoever checks: the server by refusing names, or we before the move.
TEST_P(OnBothServers, AFileOfAnotherSizeThanTheSourceIsNotPublished) {
  const std::string photo = scratch.path("card/a.jpg");
  writeFile(photo, "abc");
  Result<std::string> temp = album->upload({}, photo, "", "a.jpg", {});
  ASSERT_TRUE(temp) << temp.error().text();
  // The file holds 3 bytes and 4 are announced, as if the upload had been cut short. The failed
  // publish also removes the temporary file, so the folder ends up empty.
  Status published = album->publish({}, *temp, "a.jpg", 4, GetParam().refusesReplace);
  ASSERT_FALSE(published);
  EXPECT_THAT(published.error().text(), HasSubstr("holds 3 of 4 bytes"));
  EXPECT_THAT(namesOnServer(""), IsEmpty());
}

TEST_P(OnBothServers, StatTellsSizeTimeAndHashes) {
  const std::string photo = scratch.path("card/a.jpg");
  writeFile(photo, "abc");
  const std::chrono::sys_seconds taken =
      std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(9);
  // Set before the upload, which is when the file's time can travel with it.
  std::filesystem::last_write_time(photo, std::chrono::file_clock::from_sys(taken));
  Result<std::string> temp = album->upload({}, photo, "", "a.jpg", {});
  ASSERT_TRUE(temp) << temp.error().text();
  ASSERT_TRUE(album->publish({}, *temp, "a.jpg", 3, GetParam().refusesReplace));

  Result<std::optional<RemoteEntry>> plain = album->stat({}, "a.jpg");
  ASSERT_TRUE(plain) << plain.error().text();
  ASSERT_TRUE(*plain);
  EXPECT_FALSE((*plain)->isDir);
  EXPECT_EQ((*plain)->size, 3);
  // Hashes are left out unless asked for with WithHashes::yes, as in the second call.
  EXPECT_THAT((*plain)->hashes, IsEmpty());
  if (GetParam().keepsModTimes) {
    EXPECT_EQ((*plain)->modTime, std::optional<Instant>(taken));
  } else {
    EXPECT_EQ((*plain)->modTime, std::nullopt);
  }

  Result<std::optional<RemoteEntry>> hashed = album->stat({}, "a.jpg", WithHashes::yes);
  ASSERT_TRUE(hashed && *hashed);
  std::map<std::string, std::string> expected;
  // The digests are those of "abc", the file's whole content. Every type other than md5 is
  // expected to give the second value, so a server with a further hash type needs a branch here.
  for (const std::string& type : GetParam().hashes) {
    expected[type] = type == "md5" ? "900150983cd24fb0d6963f7d28e17f72"
                                   : "a9993e364706816aba3e25717850c26c9cd0d89d";
  }
  EXPECT_EQ((*hashed)->hashes, expected);

  // A missing file is a successful answer without an entry, distinct from a stat that failed.
  Result<std::optional<RemoteEntry>> missing = album->stat({}, "b.jpg");
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_EQ(*missing, std::nullopt);
}

// Whether the server refuses the taken name itself or the name is looked at
// first, the file there stays as it was, and the upload goes.
TEST_P(OnBothServers, NeverReplacesAFileAtTheName) {
  const std::string photo = localPhoto("IMG_0001.JPG", 4096);
  // Written straight into the served folder, so the name is taken without the album having had a
  // part in it.
  writeFile(onServer("IMG_0001.JPG"), "another photo");
  // Looking first is safe on every server; leaving it to the server only
  // where it refuses.
  std::vector<bool> ways = {false};
  if (GetParam().refusesReplace) ways.push_back(true);
  for (const bool refusesReplace : ways) {
    // Each round needs its own upload, because the failed publish deletes the temporary file.
    Result<std::string> temp = album->upload({}, photo, "", "IMG_0001.JPG", {});
    ASSERT_TRUE(temp) << temp.error().text();
    Status published = album->publish({}, *temp, "IMG_0001.JPG", sizeOf(photo), refusesReplace);
    ASSERT_FALSE(published);
    EXPECT_TRUE(published.error().is(ErrTargetExists())) << published.error().text();
    EXPECT_EQ(readFile(onServer("IMG_0001.JPG")), "another photo");
    EXPECT_THAT(namesOnServer(""), ElementsAre("IMG_0001.JPG"));
  }
}

// Held back to 100 KiB/s, a 2 MiB upload is still going when the run is
// stopped at its first bytes.
TEST_P(OnBothServers, StoppedUploadLeavesNothing) {
  const std::string photo = localPhoto("VID_0001.MP4", 2 << 20);
  // At this rate 2 MiB take about 20 seconds. The limit applies to the rclone process, not to the
  // album object.
  ASSERT_TRUE(client().call({}, "core/bwlimit", {{"rate", "100K"}}));
  ASSERT_TRUE(album->mkdir({}, "2024"));
  std::stop_source stop;
  Result<std::string> temp =
      album->upload(stop.get_token(), photo, "2024", "VID_0001.MP4", [&](std::int64_t bytes) {
        // Waits for a count above zero, so that the stop falls into a running transfer and not
        // before it.
        if (bytes > 0) stop.request_stop();
      });
  ASSERT_FALSE(temp);
  EXPECT_TRUE(temp.error().is(ErrCanceled())) << temp.error().text();
  // The partial upload is gone although the token is already stopped, so the cleanup must not
  // depend on that token.
  EXPECT_THAT(namesOnServer("2024"), IsEmpty());
}

// What a run that died left: upload temporaries and the rename probe's
// files go; photos, our own lists and the lock stay; a missing folder is
// nothing to sweep.
TEST_P(OnBothServers, SweepClearsWhatADeadRunLeftAndNothingElse) {
  // Two of these match what a run leaves behind: the probe file and the upload whose suffix has
  // six characters. The name ending in -12 looks similar but its suffix is too short, and it must
  // stay.
  for (const char* file :
       {".vandrel-probe-Ab3xZ9-a", ".vandrel.lock", "2024/.IMG_0001.JPG.vandrel-Ab3xZ9",
        "2024/IMG_0001.JPG", "2024/.vandrel.xxh128", "2024/.IMG_0002.JPG.vandrel-12"}) {
    putOnServer(file, "x");
  }
  // The empty string is the album's own folder. The missing folder must count as success, since a
  // run may sweep folders it has yet to create.
  for (const char* dir : {"", "2024", "missing"}) {
    Status swept = album->sweepLeftovers({}, dir);
    EXPECT_TRUE(swept) << dir << ": " << swept.error().text();
  }
  EXPECT_THAT(namesOnServer(""), ElementsAre(".vandrel.lock", "2024"));
  EXPECT_THAT(namesOnServer("2024"),
              ElementsAre(".IMG_0002.JPG.vandrel-12", ".vandrel.xxh128", "IMG_0001.JPG"));
}

// Files and folders as the remote lists them, in byte order, with times
// only where the remote keeps them: WebDAV shows the upload's time, which
// says nothing about the photo.
TEST_P(OnBothServers, ListsAFolderWithTimesWhereKept) {
  const std::chrono::sys_seconds taken =
      std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(9);
  for (const std::string name : {"b.jpg", "IMG_10.JPG", "IMG_9.JPG"}) {
    const std::string photo = scratch.path("card/" + name);
    // Each file contains its own name, so the sizes differ and can be read off: 5, 10 and 9 bytes.
    writeFile(photo, name);
    std::filesystem::last_write_time(photo, std::chrono::file_clock::from_sys(taken));
    // No mkdir comes first: the upload has to cope with a folder that does not exist yet.
    Result<std::string> temp = album->upload({}, photo, "2024", name, {});
    ASSERT_TRUE(temp) << temp.error().text();
    ASSERT_TRUE(
        album->publish({}, *temp, "2024/" + name, sizeOf(photo), GetParam().refusesReplace));
  }
  ASSERT_TRUE(album->mkdir({}, "2024/Z day"));

  Result<std::vector<album::TreeEntry>> listed = album->list({}, "2024");
  ASSERT_TRUE(listed) << listed.error().text();
  const std::string time =
      GetParam().keepsModTimes
          ? std::to_string(std::chrono::nanoseconds(taken.time_since_epoch()).count())
          : "none";
  // Byte order puts capitals before small letters, so "Z day" precedes "b.jpg", and compares digit
  // by digit, so IMG_10 precedes IMG_9. The files were uploaded in another order.
  EXPECT_THAT(describe(*listed),
              ElementsAre("IMG_10.JPG file 10 " + time, "IMG_9.JPG file 9 " + time, "Z day folder",
                          "b.jpg file 5 " + time));
}

// Whether the server replaces names itself or refuses to, a text replaces
// a file only when asked to, and no temporary file stays either way.
TEST_P(OnBothServers, WritesTextReplacingOnlyWhenAsked) {
  // The rows combine a free or taken name with leave or no leave to replace; the one that must
  // fail is a taken name without leave.
  struct Case {
    const char* name;
    const char* before;  // null: no file at the name
    Replace replace;
    bool written;
  };
  const Case cases[] = {
      {"new.txt", nullptr, Replace::no, true},
      {"taken.txt", "old", Replace::no, false},
      {"new-replaceable.txt", nullptr, Replace::yes, true},
      {"replaced.txt", "old", Replace::yes, true},
  };
  // All the old files are in place before the first write.
  for (const Case& c : cases) {
    if (c.before != nullptr) putOnServer(std::string("lists/") + c.name, c.before);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("lists/") + c.name;
    Status written = album->writeText({}, "new text", path, c.replace);
    // The message is chosen by hand because this check can also fail when the write succeeded, and
    // then there is no error to print.
    EXPECT_EQ(bool(written), c.written) << (written ? "" : written.error().text());
    if (!c.written && !written) {
      EXPECT_TRUE(written.error().is(ErrTargetExists())) << written.error().text();
    }
    Result<std::string> back = album->readText({}, path);
    ASSERT_TRUE(back) << back.error().text();
    // In the refused row the old text must still be there. That row has a file from the start, so
    // before is not null where it is used.
    EXPECT_EQ(*back, c.written ? "new text" : c.before);
  }
  // The hyphen sorts before the dot, hence new-replaceable.txt before new.txt.
  EXPECT_THAT(namesOnServer("lists"),
              ElementsAre("new-replaceable.txt", "new.txt", "replaced.txt", "taken.txt"));
  // Reading a missing text is an error, unlike stat, which answers with no entry.
  Result<std::string> missing = album->readText({}, "lists/missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrRcNotFound())) << missing.error().text();
}

INSTANTIATE_TEST_SUITE_P(Servers, OnBothServers, ::testing::Values(kWebDav, kSftp), serverName);

class OnWebDav : public RemoteAlbumTest {
 protected:
  void SetUp() override { open(kWebDav); }
};

TEST_F(OnWebDav, LockIsHeldByOneRunAtATime) {
  const std::string first = lockHolder(std::chrono::system_clock::now());
  // The second argument says that the server refuses taken names, which the lock relies on: of two
  // runs that rename onto the lock's name, one fails.
  Result<Locking> locked = album->lock({}, true, first);
  ASSERT_TRUE(locked) << locked.error().text();
  EXPECT_EQ(*locked, Locking::held);
  EXPECT_EQ(readFile(onServer(".vandrel.lock")), first);

  // A second album object on the same folder stands in for another run.
  std::optional<RemoteAlbum> other = openAlbum();
  ASSERT_TRUE(other);
  Result<Locking> second = other->lock({}, true, "host other, pid 2, started 2024-05-01 09:00:00");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(ErrAlbumLocked()));
  // The refusal quotes the lock's text, so the user learns which run holds the album. The losing
  // attempt leaves no file of its own.
  EXPECT_THAT(second.error().text(), HasSubstr(first));
  EXPECT_THAT(namesOnServer(""), ElementsAre(".vandrel.lock"));

  ASSERT_TRUE(album->unlock({}));
  EXPECT_THAT(namesOnServer(""), IsEmpty());
  Result<Locking> after = other->lock({}, true, "host other, pid 2, started 2024-05-01 09:00:00");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(*after, Locking::held);
}

// A lock taken again after ours was removed is not ours to delete.
TEST_F(OnWebDav, UnlockLeavesAnotherRunsLock) {
  ASSERT_TRUE(album->lock({}, true, "host a, pid 1, started 2024-05-01 09:00:00"));
  // Overwrites the lock behind the album's back, so the file is still there but no longer holds
  // the text this run wrote.
  writeFile(onServer(".vandrel.lock"), "host b, pid 2, started 2024-05-01 10:00:00");
  // unlock has to look at the content before it deletes: it fails, names the other holder and
  // leaves the file alone.
  Status unlocked = album->unlock({});
  ASSERT_FALSE(unlocked);
  EXPECT_THAT(unlocked.error().text(), HasSubstr("host b, pid 2"));
  EXPECT_EQ(readFile(onServer(".vandrel.lock")), "host b, pid 2, started 2024-05-01 10:00:00");
}

TEST(LockHolder, NamesHostPidAndStart) {
  // Midnight UTC, so the expected date would differ if the text used a time zone west of it. The
  // hour itself is not checked.
  const auto started = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1);
  EXPECT_THAT(lockHolder(started),
              AllOf(StartsWith("host "), HasSubstr(", pid " + std::to_string(::getpid())),
                    HasSubstr(", started 2024-05-01 ")));
}

class OnSftp : public RemoteAlbumTest {
 protected:
  void SetUp() override { open(kSftp); }
};

// Where the server replaces names, two runs could each think they won.
TEST_F(OnSftp, HoldsNoLock) {
  Result<bool> refuses = album->probeRename({});
  ASSERT_TRUE(refuses) << refuses.error().text();
  // The probe's own answer is passed on, as a run would do, so the test covers the two steps
  // together.
  Result<Locking> locked = album->lock({}, *refuses, "host a, pid 1, started 2024-05-01 09:00:00");
  ASSERT_TRUE(locked) << locked.error().text();
  // Being unable to lock is a successful answer and not an error, so a run can go on without a
  // lock. The unlock below must then succeed with nothing to remove.
  EXPECT_EQ(*locked, Locking::unsupported);
  EXPECT_THAT(namesOnServer(""), IsEmpty());
  EXPECT_TRUE(album->unlock({}));
}

// Through rclone's local backend, where what the album offers does not
// depend on a server.
class OnLocalDisk : public RemoteAlbumTest {
 protected:
  void SetUp() override { openLocal(); }
};

TEST_F(OnLocalDisk, ListsFilesAndFoldersWithTheirTimes) {
  // In UTF-8 é starts with a byte above all ASCII letters, so this name sorts after Z.jpg.
  writeFile(onServer("2024/é.jpg"), "abcd");
  writeFile(onServer("2024/Z.jpg"), "");
  // Lies one level deeper: the listing must show its folder but not the file, as it does not
  // descend.
  writeFile(onServer("2024/2024-05-01/IMG_0001.JPG"), "abc");
  // The odd nanoseconds show that times pass through unrounded; a listing cut to seconds or
  // microseconds would differ.
  const std::chrono::sys_time<std::chrono::nanoseconds> when =
      std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::nanoseconds(123456789);
  // Set after the files are written, since writing would change the time again.
  std::filesystem::last_write_time(onServer("2024/é.jpg"), std::chrono::file_clock::from_sys(when));
  std::filesystem::last_write_time(onServer("2024/Z.jpg"), std::chrono::file_clock::from_sys(when));

  Result<std::vector<album::TreeEntry>> listed = album->list({}, "2024");
  ASSERT_TRUE(listed) << listed.error().text();
  const std::string nanos = std::to_string(when.time_since_epoch().count());
  EXPECT_THAT(describe(*listed),
              ElementsAre("2024-05-01 folder", "Z.jpg file 0 " + nanos, "é.jpg file 4 " + nanos));
}

TEST_F(OnLocalDisk, ListsNothingForAMissingFolder) {
  // A folder whose parent is missing as well gives the same empty, successful listing.
  for (const char* dir : {"missing", "missing/deeper"}) {
    Result<std::vector<album::TreeEntry>> listed = album->list({}, dir);
    ASSERT_TRUE(listed) << dir << ": " << listed.error().text();
    EXPECT_THAT(*listed, IsEmpty()) << dir;
  }
}

}  // namespace
}  // namespace vandrel::remote

// `vandrel plan` and `vandrel apply` with the album on an rclone remote: a
// WebDAV or SFTP server that the test serves from a scratch folder with
// `rclone serve`, reached as "albumhost:albums" the way users define their
// remotes. What the server stored is read from its disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "base/temporary_name.h"
#include "served_album.h"
#include "testing/scoped_env.h"

namespace vandrel::cli {
namespace {

using remote::Server;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kVerifiedLines =
    "Verified 5 of 5 copies by content\n"
    "Verified means the server returned the card's bytes; it cannot show its disks.\n";
const std::string kNoLock =
    "Warning: this remote cannot hold a lock; run one import at a time into it\n";

// The last count line, "Copied 5 of 5 files (87.98 KiB in 0:00, 1.20 MiB/s)",
// differs with the machine's pace and is taken out of the output.
ChildResult withoutAmounts(ChildResult result) {
  static const std::regex amounts(R"(Copied \d+ of \d+ files \([^\n]*/s\)\n)");
  result.out = std::regex_replace(result.out, amounts, "");
  return result;
}

std::vector<std::string> namesOf(const std::map<std::string, std::string>& files) {
  std::vector<std::string> names;
  for (const auto& [name, content] : files) names.push_back(name);
  return names;
}

// `xxhsum -c` of each day folder's checksum list below `root`, from inside
// the folder, the way a user checks a day fetched from the server.
void expectChecksumListsPass(const std::string& root) {
  for (const std::string& day : {kDay1, kDay2}) {
    const ChildResult checked = runChild(
        "/bin/bash", {"-c", "cd \"$0\" && xxhsum -c " + std::string(transfer::kChecksumListName),
                      root + "/" + day});
    EXPECT_EQ(checked.exitCode, 0) << day << "\n" << checked.out << checked.err;
  }
}

// The card of ApplyCard, and a server of the test's kind holding the album.
class RemoteApply : public ::testing::TestWithParam<Server> {
 protected:
  // `vandrel <command>` of the card into the album, with `args` added.
  ChildResult vandrel(const std::string& command, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env = {}) const {
    return withoutAmounts(runChild(VANDREL_BINARY, commandLine(card, command, kAlbum, args), env));
  }

  // The album's folder on the server's disk, or a path below it.
  std::string onServer(const std::string& relative = "") const {
    return server_.onServer(relative);
  }

  // `rclone <args>` with the test's remote, as a user would run it.
  static void rclone(const std::vector<std::string>& args) {
    const ChildResult result = runChild(remote::kRclone, args);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  }

  ApplyCard card;

 private:
  AlbumServer server_{GetParam(), card};
};

TEST_P(RemoteApply, StoresTheAlbumALocalImportWouldMakeAndCopiesNothingTheNextTime) {
  const ChildResult plan = vandrel("plan", {});
  EXPECT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_THAT(plan.out, HasSubstr("Target: " + kAlbum + "\n"));

  const ChildResult first = vandrel("apply", {"--yes", "--verify"});
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("Copied 5 of 5 files\n" + kVerifiedLines +
                                   "Apply finished successfully.\n"));
  // A server that replaces names on a move could not keep a second run out.
  if (GetParam().refusesReplace) {
    EXPECT_THAT(first.out, Not(HasSubstr(kNoLock)));
  } else {
    EXPECT_THAT(first.out, HasSubstr(kNoLock));
  }
  EXPECT_THAT(first.err, IsEmpty());
  // No temporary file, no lock: nothing but what a local import makes.
  expectLikeALocalImport(card, onServer());
  expectChecksumListsPass(onServer());
  EXPECT_FALSE(fs::is_empty(onServer(".vandrel/journal")));

  const ChildResult second = vandrel("apply", {"--yes"});
  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_THAT(
      second.out,
      AllOf(HasSubstr("Imported before: 5 files (not copied again; --reimport copies them)\n"),
            HasSubstr("Copied 0 of 0 files\nApply finished successfully.\n")));
  EXPECT_EQ(testing::albumPaths(onServer()), wholeImport(card));
}

// Files uploaded side by side keep every guarantee of one at a time: the
// same album, names given in plan order (the second IMG_0001.JPG is the
// one named _2), the journal complete.
TEST_P(RemoteApply, UploadingSideBySideStoresTheSameAlbum) {
  const ChildResult first = vandrel("apply", {"--yes", "--verify", "--transfers", "3"});
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("Copied 5 of 5 files\n" + kVerifiedLines));
  expectLikeALocalImport(card, onServer());
  expectChecksumListsPass(onServer());

  const ChildResult second = vandrel("apply", {"--yes", "--transfers", "3"});
  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("Copied 0 of 0 files\n"));
  EXPECT_EQ(testing::albumPaths(onServer()), wholeImport(card));
}

// Someone else's files at two planned names, put there through the server
// before the run. Of another size, one is plainly another photo, and the
// card's is named around it as in a local folder; the other, of the photo's
// size, must be read back to be told apart, and is then left alone with a
// warning that fails the run. The other photos are imported all the same.
TEST_P(RemoteApply, AnotherFileAtAPlannedNameIsNeverReplaced) {
  const std::string smaller = kSeg1 + "/IMG_0002.JPG";
  const std::string sameSize = kSeg2 + "/IMG_0003.JPG";
  const std::string photo = card.sourceFile("DCIM/101CANON/IMG_0003.JPG");
  const std::map<std::string, std::string> theirs = {
      {smaller, "someone else's photo"}, {sameSize, std::string(fs::file_size(photo), 'x')}};
  for (const auto& [name, content] : theirs) {
    // An hour older than the photos, so that a server that keeps times
    // cannot take it for a copy made before the journal.
    const std::string file = card.dir.path("theirs.jpg");
    writeFile(file, content);
    fs::last_write_time(file, fs::last_write_time(photo) - std::chrono::hours(1));
    rclone({"copyto", file, kAlbum + "/" + name});
  }

  const ChildResult result = vandrel("apply", {"--yes"});

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out,
              HasSubstr("Warning: IMG_0003.JPG: another file of that name and size is "
                        "in the album, left as it is (" +
                        kAlbum + "/" + sameSize + "); stored beside it as IMG_0003_2.JPG\n"));
  std::map<std::string, std::string> expected = theirs;
  for (const auto& [target, source] : card.expected()) {
    const std::string stored = target == smaller    ? kSeg1 + "/IMG_0002_2.JPG"
                               : target == sameSize ? kSeg2 + "/IMG_0003_2.JPG"
                                                    : target;
    expected[stored] = readFile(card.sourceFile(source));
  }
  const auto album = testing::albumFiles(onServer());
  EXPECT_EQ(namesOf(album), namesOf(expected));
  EXPECT_TRUE(album == expected);
}

// One changed byte in a copy on the server's disk years after a verified
// import, of the same size and with its time kept, as a failing disk would
// leave it: the next verifying run must read it back through the server
// (two copies at a time), name it and fail, and leave it as it is.
TEST_P(RemoteApply, VerifyFindsACopyTheServersDiskChanged) {
  const ChildResult first = vandrel("apply", {"--yes", "--verify"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const std::string copy = onServer(kSeg1 + "/IMG_0002.JPG");
  const auto mtime = fs::last_write_time(copy);
  std::string bytes = readFile(copy);
  bytes[bytes.size() / 2] ^= 1;
  writeFile(copy, bytes);
  fs::last_write_time(copy, mtime);

  const ChildResult again = vandrel("apply", {"--yes", "--verify", "--transfers", "2"});

  EXPECT_EQ(again.exitCode, 1) << again.out << again.err;
  EXPECT_THAT(again.out,
              HasSubstr("Content mismatch: " + kAlbum + "/" + kSeg1 + "/IMG_0002.JPG\n"));
  EXPECT_THAT(again.out, Not(HasSubstr("Apply finished successfully.")));
  EXPECT_THAT(again.err, AllOf(StartsWith("Error: 1 of "),
                               HasSubstr(" copies were not verified by content\n")));
  EXPECT_EQ(readFile(copy), bytes);
}

// A run killed outright in the middle of an upload. The upload is held back
// by rclone's bandwidth limit, which the run's rclone takes from the
// environment, and the video is made 8 GiB (sparse on the card), so that
// the kill surely finds it on its way; its temporary file holding data says
// when it is.
TEST_P(RemoteApply, AKilledRunLeavesNoPartialPhotoAndTheNextRunCompletesTheImport) {
  const std::string video = card.sourceFile("DCIM/101CANON/MVI_0004.MP4");
  const auto smallSize = fs::file_size(video);
  card.makeVideoLarge();
  const std::string script = R"sh(
      "$0" "$@" > "$OUT" 2>&1 &
      for i in $(seq 3000); do
        [ -n "$(find "$SERVED" -name '.MVI_0004.MP4.vandrel-*' -size +0c 2>/dev/null)" ] && break
        sleep 0.01
      done
      kill -KILL $!
      wait $!
      echo "status $? pid $!")sh";
  std::vector<std::string> args = commandLine(card, "apply", kAlbum, {"--yes"});
  args.insert(args.begin(), {"-c", script, VANDREL_BINARY});
  const ChildResult killed =
      runChild("/bin/bash", args,
               {{"OUT", card.dir.path("out")}, {"SERVED", onServer()}, {"RCLONE_BWLIMIT", "1M"}});
  ASSERT_THAT(killed.out, StartsWith("status 137 pid ")) << readFile(card.dir.path("out"));
  const std::string pid = killed.out.substr(15, killed.out.size() - 16);

  // What is under a photo's name is that photo, whole; the video is not.
  for (const auto& [name, content] : testing::albumFiles(onServer())) {
    if (fs::path(name).filename().string().starts_with('.')) continue;
    const auto source = card.expected().find(name);
    ASSERT_NE(source, card.expected().end()) << name;
    EXPECT_NE(name, kSeg2 + "/MVI_0004.MP4");
    EXPECT_EQ(content, readFile(card.sourceFile(source->second))) << name;
  }

  // The rerun need not upload gigabytes: the video gets its first size
  // back, and its time.
  const auto mtime = fs::last_write_time(video);
  fs::resize_file(video, smallSize);
  fs::last_write_time(video, mtime);
  // Where the album holds a lock, the killed run's is still there: it names
  // this host and a process that has ended, so the rerun takes it over.
  if (GetParam().refusesReplace) {
    EXPECT_THAT(readFile(onServer(".vandrel.lock")), HasSubstr(", pid " + pid + ", started "));
  }

  // The killed run may not have written its journal yet; the copies at
  // their names, a renamed one's included, must tell the rerun what is there.
  const ChildResult rerun = vandrel("apply", {"--yes", "--verify"});

  EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
  EXPECT_THAT(rerun.out, HasSubstr("Apply finished successfully.\n"));
  EXPECT_EQ(testing::albumPaths(onServer()), wholeImport(card)) << rerun.out;
  for (const auto& [target, source] : card.expected()) {
    EXPECT_EQ(readFile(onServer(target)), readFile(card.sourceFile(source))) << target;
  }
  expectChecksumListsPass(onServer());
}

// ctrl+c in the middle of an upload, slowed down as in the test above: the
// run cancels the upload, takes its temporary file and its lock off the
// server, ends its rclone and then itself by SIGINT, as the shell expects.
// rclone's sftp client leaves the stopped upload's file open on the server,
// and rclone's sftp server stores what it got once that connection closes,
// when the run's rclone ends: there a part may come back under its
// temporary name, never under a photo's, and the next run sweeps it.
// The script sends SIGINT to the run's process group, as a terminal does;
// the run's rclone, in a session of its own, gets none and must be ended by
// the run. A run that hangs is killed after a minute, so that it fails the
// test rather than stalling it.
TEST_P(RemoteApply, CtrlCInAnUploadLeavesNoPartialPhotoAndTheNextRunCompletesTheImport) {
  const std::string video = card.sourceFile("DCIM/101CANON/MVI_0004.MP4");
  const auto smallSize = fs::file_size(video);
  card.makeVideoLarge();
  const std::string script = R"sh(
      set -m  # a job of its own, which SIGINT reaches
      "$0" "$@" > "$OUT" 2> "$ERR" &
      run=$!
      for i in $(seq 3000); do
        uploading=$(find "$SERVED" -name '.MVI_0004.MP4.vandrel-*' -size +0c 2>/dev/null)
        [ -n "$uploading" ] && break
        sleep 0.01
      done
      [ -n "$uploading" ] || echo "the upload never started"
      rcd=$(pgrep -P $run -x rclone)
      kill -INT -- -$run
      (sleep 60; kill -KILL $run) > /dev/null 2>&1 &
      wait $run
      echo "status $? rcd $rcd"
      kill -- -$!)sh";
  std::vector<std::string> args = commandLine(card, "apply", kAlbum, {"--yes"});
  args.insert(args.begin(), {"-c", script, VANDREL_BINARY});
  const ChildResult interrupted = runChild("/bin/bash", args,
                                           {{"OUT", card.dir.path("out")},
                                            {"ERR", card.dir.path("err")},
                                            {"SERVED", onServer()},
                                            {"RCLONE_BWLIMIT", "1M"}});
  ASSERT_THAT(interrupted.out, MatchesRegex("status 130 rcd [0-9]+\n"))
      << interrupted.err << readFile(card.dir.path("out")) << readFile(card.dir.path("err"));
  EXPECT_EQ(readFile(card.dir.path("err")), "Cancelled.\n");
  // The run's rclone has ended with it (its number may since have gone to
  // another program); one that outlived it is ended here, not left behind.
  const std::string rcd = interrupted.out.substr(15, interrupted.out.size() - 16);
  if (readFile("/proc/" + rcd + "/cmdline").find(std::string("rcd\0--rc-addr", 13)) !=
      std::string::npos) {
    ADD_FAILURE() << "rclone rcd " << rcd << " outlived the run";
    ::kill(-std::stoi(rcd), SIGKILL);
  }

  // Under each name on the server is its photo, whole: not the video, no
  // lock, and no temporary file, the journal's folder's included.
  const bool partsComeBack = !GetParam().webdav;
  for (const auto& [name, content] : testing::albumFiles(onServer())) {
    const auto source = card.expected().find(name);
    if (source == card.expected().end()) {
      const bool part = isTemporaryName(fs::path(name).filename().string());
      if (!part || !partsComeBack) {
        ADD_FAILURE() << "left on the server: " << name << " (" << content.size() << " bytes)";
      }
      continue;
    }
    EXPECT_NE(name, kSeg2 + "/MVI_0004.MP4");
    EXPECT_EQ(content, readFile(card.sourceFile(source->second))) << name;
  }
  if (!partsComeBack) {
    for (const auto& entry : fs::recursive_directory_iterator(onServer())) {
      EXPECT_FALSE(isTemporaryName(entry.path().filename().string())) << entry.path();
    }
  }

  // The rerun need not upload gigabytes: the video gets its first size
  // back, and its time.
  const auto mtime = fs::last_write_time(video);
  fs::resize_file(video, smallSize);
  fs::last_write_time(video, mtime);
  const ChildResult rerun = vandrel("apply", {"--yes"});

  EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
  expectLikeALocalImport(card, onServer());
}

// A local album with a backup on the server, then the album on the server
// with a local backup: each backup is the album a local import makes, and
// the card is safe to format once both copies read back.
TEST_P(RemoteApply, ABackupOnEitherSideHoldsTheAlbumALocalImportMakes) {
  const ChildResult toServer = withoutAmounts(runChild(
      VANDREL_BINARY,
      commandLine(card, "apply", card.target(), {"--yes", "--verify", "--backup", kAlbum})));
  EXPECT_EQ(toServer.exitCode, 0) << toServer.out << toServer.err;
  EXPECT_THAT(toServer.out,
              HasSubstr("Backup " + kAlbum + ": 5 copied, 0 already there, 0 failed\n"));
  EXPECT_THAT(toServer.out, HasSubstr("Safe to format: yes"));
  card.expectAllCopied();
  expectLikeTheLocalImport(card, onServer());
  expectChecksumListsPass(onServer());

  const std::string backup = card.dir.path("backup");
  fs::create_directory(backup);
  const ChildResult fromServer = vandrel("apply", {"--yes", "--verify", "--backup", backup});
  EXPECT_EQ(fromServer.exitCode, 0) << fromServer.out << fromServer.err;
  EXPECT_THAT(fromServer.out, HasSubstr("Backup " + backup +
                                        ": 5 copied, 0 already there, 0 failed\n"
                                        "Backed up now: 5 files the backup lacked\n"));
  EXPECT_THAT(fromServer.out, HasSubstr("Safe to format: yes"));
  expectLikeTheLocalImport(card, backup);
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteApply, ::testing::Values(remote::kWebDav, remote::kSftp),
                         remote::serverName);

// A connection string names a remote without any config: one for rclone's
// local backend (a value that starts with ':') puts the album in a local
// folder through rclone, and it must come out as a local import does.
TEST(RemoteApplyConnectionString, TheLocalBackendImportsLikeAFolder) {
  ApplyCard card;
  writeFile(card.dir.path("rclone.conf"), "");
  const testing::ScopedEnv config("RCLONE_CONFIG", card.dir.path("rclone.conf").c_str());
  const std::string folder = card.dir.path("through-rclone");
  auto apply = [&](const std::vector<std::string>& more) {
    return withoutAmounts(
        runChild(VANDREL_BINARY, commandLine(card, "apply", ":local:" + folder, more)));
  };

  const ChildResult first = apply({"--yes", "--verify"});

  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_THAT(first.out,
              AllOf(HasSubstr(kNoLock), HasSubstr("Copied 5 of 5 files\n" + kVerifiedLines +
                                                  "Apply finished successfully.\n")));
  expectLikeALocalImport(card, folder);
  expectChecksumListsPass(folder);

  const ChildResult second = apply({"--yes"});
  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("Imported before: 5 files"));
  EXPECT_EQ(testing::albumPaths(folder), wholeImport(card));
}

}  // namespace
}  // namespace vandrel::cli

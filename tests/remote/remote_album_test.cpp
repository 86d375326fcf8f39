#include "remote/remote_album.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/fd.h"
#include "rc_fixture.h"
#include "remote/session_child.h"

extern char** environ;

namespace vandrel::remote {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::readFile;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::writeFile;

// The two kinds of server an album may live on, as rclone serves them:
// WebDAV refuses to move a file onto a taken name, rclone's sftp server
// replaces it (unlike OpenSSH). Both keep files in a folder of the test's.
struct Server {
  const char* name;
  bool webdav;
  bool refusesReplace;
  bool keepsModTimes;
  std::vector<std::string> hashes;
};

void PrintTo(const Server& server, std::ostream* out) {
  *out << server.name;
}

const Server kWebDav{"webdav", true, true, false, {}};
const Server kSftp{"sftp", false, false, true, {"md5", "sha1"}};

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

// Reads the child's output until it ends, line by line, handing each
// line to `onLine` until it returns true.
template <typename OnLine>
void readLines(int fd, OnLine onLine) {
  std::string pending;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = readSome(fd, buffer)) > 0) {
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      if (onLine(pending.substr(0, end))) return;
      pending.erase(0, end + 1);
    }
  }
}

// What a program says, with the program ended.
std::string outputOf(const std::vector<std::string>& args) {
  Result<SessionChild> child =
      SessionChild::start(args.front(), {args.begin() + 1, args.end()}, currentEnvironment());
  if (!child) {
    ADD_FAILURE() << child.error().text();
    return "";
  }
  Fd output = child->takeOutput();
  std::string said;
  readLines(output.get(), [&](const std::string& line) {
    said += line;
    return false;
  });
  child->reap();
  return said;
}

// `rclone serve` of a folder on 127.0.0.1, at a port it picks.
class ServedFolder {
 public:
  ServedFolder(const Server& server, const std::string& dir, const std::string& key) {
    std::vector<std::string> args = {"serve",       server.webdav ? "webdav" : "sftp",
                                     dir,           "--addr",
                                     "127.0.0.1:0", "--user",
                                     "t",           "--pass",
                                     kPassword};
    if (!server.webdav) {
      for (const char* more : {"--key", key.c_str(), "--authorized-keys", "/dev/null"}) {
        args.push_back(more);
      }
    }
    Result<SessionChild> child = SessionChild::start(kRclone, args, currentEnvironment());
    if (!child) {
      ADD_FAILURE() << child.error().text();
      return;
    }
    output_ = child->takeOutput();
    child_ = std::move(*child);
    // "... WebDav Server started on http://127.0.0.1:PORT/",
    // "... SFTP server listening on 127.0.0.1:PORT".
    readLines(output_.get(), [&](const std::string& line) {
      const std::size_t at = line.find("127.0.0.1:");
      if (at == std::string::npos) return false;
      const std::string digits = line.substr(at + 10);
      port_ = digits.substr(0, digits.find_first_not_of("0123456789"));
      return true;
    });
    if (port_.empty()) ADD_FAILURE() << "rclone serve told no port";
    // Its later lines must not fill the pipe and stop it.
    drain_ = std::jthread(
        [fd = output_.get()] { readLines(fd, [](const std::string&) { return false; }); });
  }
  ~ServedFolder() {
    if (child_) child_->reap();
  }

  const std::string& port() const { return port_; }
  static constexpr const char* kPassword = "P";

 private:
  std::optional<SessionChild> child_;
  Fd output_;
  std::string port_;
  std::jthread drain_;  // joined first, once the server has gone
};

// An album in the folder "album" of a server started for the test, reached
// through the remote "albumhost:" that the environment defines.
class RemoteAlbumTest : public RcTest {
 protected:
  void open(const Server& server) {
    const std::string key = scratch.path("key");
    if (!server.webdav)
      outputOf({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key});
    std::filesystem::create_directories(scratch.path("served"));
    served_.emplace(server, scratch.path("served"), key);
    const std::string url = "http://127.0.0.1:" + served_->port() + "/";
    std::string obscured = outputOf({kRclone, "obscure", ServedFolder::kPassword});
    setEnv("RCLONE_CONFIG_ALBUMHOST_TYPE", server.webdav ? "webdav" : "sftp");
    setEnv(server.webdav ? "RCLONE_CONFIG_ALBUMHOST_URL" : "RCLONE_CONFIG_ALBUMHOST_HOST",
           server.webdav ? url : "127.0.0.1");
    if (!server.webdav) setEnv("RCLONE_CONFIG_ALBUMHOST_PORT", served_->port());
    setEnv("RCLONE_CONFIG_ALBUMHOST_USER", "t");
    setEnv("RCLONE_CONFIG_ALBUMHOST_PASS", obscured);
    server_ = startServer();
    ASSERT_TRUE(server_);
    client_.emplace(server_->endpoint());
    std::optional<RemoteAlbum> opened = openAlbum();
    ASSERT_TRUE(opened);
    album.emplace(std::move(*opened));
  }

  std::optional<RemoteAlbum> openAlbum() {
    Result<RemoteAlbum> opened =
        RemoteAlbum::open({}, *client_, RemoteTarget{"albumhost:", "album"});
    if (!opened) ADD_FAILURE() << opened.error().text();
    return opened ? std::optional<RemoteAlbum>(std::move(*opened)) : std::nullopt;
  }

  RcClient& client() { return *client_; }

  // A file in the album as the server keeps it on disk.
  std::string onServer(const std::string& path) { return scratch.path("served/album/" + path); }

  // The names in a folder of the album on the server, sorted.
  std::vector<std::string> namesOnServer(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(onServer(dir), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A local file of `bytes` that differ from block to block.
  std::string localPhoto(const std::string& name, std::size_t bytes) {
    std::string content(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>(i * 7919 % 251);
    writeFile(scratch.path("card/" + name), content);
    return scratch.path("card/" + name);
  }

  Result<std::string> readBack(const std::string& path) {
    std::string bytes;
    Status read = album->read({}, path, [&](std::string_view piece) {
      bytes += piece;
      return Status{};
    });
    if (!read) return fail(read.error());
    return bytes;
  }

 private:
  void setEnv(const std::string& name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name.c_str(), value.c_str()));
  }

  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::optional<ServedFolder> served_;
  std::unique_ptr<RcServer> server_;
  std::optional<RcClient> client_;

 protected:
  // Last, so that it goes before the client it talks through.
  std::optional<RemoteAlbum> album;
};

class OnBothServers : public RemoteAlbumTest, public ::testing::WithParamInterface<Server> {
 protected:
  void SetUp() override { open(GetParam()); }
};

TEST_P(OnBothServers, TellsWhatTheRemoteOffers) {
  EXPECT_EQ(album->info().hashes, GetParam().hashes);
  EXPECT_EQ(album->info().keepsModTimes, GetParam().keepsModTimes);
  EXPECT_FALSE(album->info().caseInsensitive);
  EXPECT_TRUE(album->info().canMove);

  Result<bool> refuses = album->probeRename({});
  ASSERT_TRUE(refuses) << refuses.error().text();
  EXPECT_EQ(*refuses, GetParam().refusesReplace);
  // The probe leaves nothing behind.
  EXPECT_THAT(namesOnServer(""), IsEmpty());
}

TEST_P(OnBothServers, UploadsAndPublishesWholeFiles) {
  const std::string photo = localPhoto("IMG 0001 #1.JPG", 300 * 1024);
  ASSERT_TRUE(album->mkdir({}, "2024/day one"));
  std::int64_t lastBytes = -1;
  Result<std::string> temp = album->upload({}, photo, "2024/day one", "IMG 0001 #1.JPG",
                                           [&](std::int64_t bytes) { lastBytes = bytes; });
  ASSERT_TRUE(temp) << temp.error().text();
  EXPECT_THAT(*temp, StartsWith("2024/day one/.IMG 0001 #1.JPG.vandrel-"));
  EXPECT_EQ(lastBytes, 300 * 1024);
  EXPECT_EQ(readFile(onServer(*temp)), readFile(photo));

  const std::string name = "2024/day one/IMG 0001 #1.JPG";
  Status published = album->publish({}, *temp, name, GetParam().refusesReplace);
  ASSERT_TRUE(published) << published.error().text();
  EXPECT_THAT(namesOnServer("2024/day one"), ElementsAre("IMG 0001 #1.JPG"));
  Result<std::string> back = readBack(name);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, readFile(photo));

  ASSERT_TRUE(album->remove({}, name));
  EXPECT_THAT(namesOnServer("2024/day one"), IsEmpty());
  EXPECT_TRUE(album->remove({}, name)) << "a missing file is removed already";
}

TEST_P(OnBothServers, StatTellsSizeTimeAndHashes) {
  const std::string photo = scratch.path("card/a.jpg");
  writeFile(photo, "abc");
  const std::chrono::sys_seconds taken =
      std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(9);
  std::filesystem::last_write_time(photo, std::chrono::file_clock::from_sys(taken));
  Result<std::string> temp = album->upload({}, photo, "", "a.jpg", {});
  ASSERT_TRUE(temp) << temp.error().text();
  ASSERT_TRUE(album->publish({}, *temp, "a.jpg", GetParam().refusesReplace));

  Result<std::optional<RemoteEntry>> plain = album->stat({}, "a.jpg");
  ASSERT_TRUE(plain) << plain.error().text();
  ASSERT_TRUE(*plain);
  EXPECT_FALSE((*plain)->isDir);
  EXPECT_EQ((*plain)->size, 3);
  EXPECT_THAT((*plain)->hashes, IsEmpty());
  if (GetParam().keepsModTimes) {
    EXPECT_EQ((*plain)->modTime, std::optional<Instant>(taken));
  } else {
    EXPECT_EQ((*plain)->modTime, std::nullopt);
  }

  Result<std::optional<RemoteEntry>> hashed = album->stat({}, "a.jpg", WithHashes::yes);
  ASSERT_TRUE(hashed && *hashed);
  std::map<std::string, std::string> expected;
  for (const std::string& type : GetParam().hashes) {
    expected[type] = type == "md5" ? "900150983cd24fb0d6963f7d28e17f72"
                                   : "a9993e364706816aba3e25717850c26c9cd0d89d";
  }
  EXPECT_EQ((*hashed)->hashes, expected);

  Result<std::optional<RemoteEntry>> missing = album->stat({}, "b.jpg");
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_EQ(*missing, std::nullopt);
}

// Whether the server refuses the taken name itself or the name is looked at
// first, the file there stays as it was, and the upload goes.
TEST_P(OnBothServers, NeverReplacesAFileAtTheName) {
  const std::string photo = localPhoto("IMG_0001.JPG", 4096);
  writeFile(onServer("IMG_0001.JPG"), "another photo");
  // Looking first is safe on every server; leaving it to the server only
  // where it refuses.
  std::vector<bool> ways = {false};
  if (GetParam().refusesReplace) ways.push_back(true);
  for (const bool refusesReplace : ways) {
    Result<std::string> temp = album->upload({}, photo, "", "IMG_0001.JPG", {});
    ASSERT_TRUE(temp) << temp.error().text();
    Status published = album->publish({}, *temp, "IMG_0001.JPG", refusesReplace);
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
  ASSERT_TRUE(client().call({}, "core/bwlimit", {{"rate", "100K"}}));
  ASSERT_TRUE(album->mkdir({}, "2024"));
  std::stop_source stop;
  Result<std::string> temp =
      album->upload(stop.get_token(), photo, "2024", "VID_0001.MP4", [&](std::int64_t bytes) {
        if (bytes > 0) stop.request_stop();
      });
  ASSERT_FALSE(temp);
  EXPECT_TRUE(temp.error().is(ErrCanceled())) << temp.error().text();
  EXPECT_THAT(namesOnServer("2024"), IsEmpty());
}

// What a run that died left: upload temporaries and the rename probe's
// files go; photos, our own lists and the lock stay; a missing folder is
// nothing to sweep.
TEST_P(OnBothServers, SweepClearsWhatADeadRunLeftAndNothingElse) {
  // Through the server, which keeps its own view of its folders.
  const std::string local = localPhoto("x", 1);
  for (const char* file :
       {".vandrel-probe-Ab3xZ9-a", ".vandrel.lock", "2024/.IMG_0001.JPG.vandrel-Ab3xZ9",
        "2024/IMG_0001.JPG", "2024/.vandrel.xxh128", "2024/.IMG_0002.JPG.vandrel-12"}) {
    ASSERT_TRUE(client().call({}, "operations/copyfile",
                              {{"srcFs", scratch.path("card")},
                               {"srcRemote", "x"},
                               {"dstFs", "albumhost:album"},
                               {"dstRemote", file}}));
  }
  for (const char* dir : {"", "2024", "missing"}) {
    Status swept = album->sweepLeftovers({}, dir);
    EXPECT_TRUE(swept) << dir << ": " << swept.error().text();
  }
  EXPECT_THAT(namesOnServer(""), ElementsAre(".vandrel.lock", "2024"));
  EXPECT_THAT(namesOnServer("2024"),
              ElementsAre(".IMG_0002.JPG.vandrel-12", ".vandrel.xxh128", "IMG_0001.JPG"));
}

INSTANTIATE_TEST_SUITE_P(Servers, OnBothServers, ::testing::Values(kWebDav, kSftp),
                         [](const auto& info) { return std::string(info.param.name); });

class OnWebDav : public RemoteAlbumTest {
 protected:
  void SetUp() override { open(kWebDav); }
};

TEST_F(OnWebDav, LockIsHeldByOneRunAtATime) {
  const std::string first = lockHolder(std::chrono::system_clock::now());
  Result<Locking> locked = album->lock({}, true, first);
  ASSERT_TRUE(locked) << locked.error().text();
  EXPECT_EQ(*locked, Locking::held);
  EXPECT_EQ(readFile(onServer(".vandrel.lock")), first);

  std::optional<RemoteAlbum> other = openAlbum();
  ASSERT_TRUE(other);
  Result<Locking> second = other->lock({}, true, "host other, pid 2, started 2024-05-01 09:00:00");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(ErrAlbumLocked()));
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
  writeFile(onServer(".vandrel.lock"), "host b, pid 2, started 2024-05-01 10:00:00");
  Status unlocked = album->unlock({});
  ASSERT_FALSE(unlocked);
  EXPECT_THAT(unlocked.error().text(), HasSubstr("host b, pid 2"));
  EXPECT_EQ(readFile(onServer(".vandrel.lock")), "host b, pid 2, started 2024-05-01 10:00:00");
}

TEST(LockHolder, NamesHostPidAndStart) {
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
  Result<Locking> locked = album->lock({}, *refuses, "host a, pid 1, started 2024-05-01 09:00:00");
  ASSERT_TRUE(locked) << locked.error().text();
  EXPECT_EQ(*locked, Locking::unsupported);
  EXPECT_THAT(namesOnServer(""), IsEmpty());
  EXPECT_TRUE(album->unlock({}));
}

}  // namespace
}  // namespace vandrel::remote

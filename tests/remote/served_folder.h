#pragma once
// An album on a server the test starts itself: `rclone serve webdav` or
// `rclone serve sftp` of a scratch folder on 127.0.0.1, reached through the
// remote "albumhost:" that the environment defines, the way users define
// remotes. Or, where servers do not differ, the same folder through the
// local backend.
//
//   class MyTest : public ServedAlbumTest {};
//   TEST_F(MyTest, Writes) {
//     open(kWebDav);
//     ASSERT_TRUE(album->mkdir({}, "2024"));
//     EXPECT_THAT(namesOnServer(""), ElementsAre("2024"));
//   }
//
// `rclone serve` keeps its own view of the folders it serves, so a test
// puts files through the server (album, client()) rather than into the
// folder; it may read the folder (onServer, namesOnServer) freely.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "rc_fixture.h"
#include "remote/rc_client.h"
#include "remote/remote_album.h"
#include "remote/session_child.h"
#include "testing/scoped_env.h"

extern char** environ;

namespace vandrel::remote {

// The two kinds of server an album may live on, as rclone serves them:
// WebDAV refuses to move a file onto a taken name and keeps no times,
// rclone's sftp server replaces the file (unlike OpenSSH) and keeps them.
struct Server {
  const char* name;
  bool webdav;
  bool refusesReplace;
  bool keepsModTimes;
  std::vector<std::string> hashes;
};

inline void PrintTo(const Server& server, std::ostream* out) {
  *out << server.name;
}

inline const Server kWebDav{"webdav", true, true, false, {}};
inline const Server kSftp{"sftp", false, false, true, {"md5", "sha1"}};

// Names the instances of a test over servers.
inline std::string serverName(const ::testing::TestParamInfo<Server>& info) {
  return info.param.name;
}

inline std::vector<std::string> currentEnvironment() {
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
inline std::string outputOf(const std::vector<std::string>& args) {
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

// The variables that define the remote "albumhost:" as the server at `port`
// of the kind `server`, the password obscured the way rclone's config keeps
// it: what a test sets for itself or for the programs it runs.
inline std::vector<std::pair<std::string, std::string>> albumhostEnvironment(
    const Server& server, const std::string& port) {
  std::vector<std::pair<std::string, std::string>> variables = {
      {"RCLONE_CONFIG_ALBUMHOST_TYPE", server.webdav ? "webdav" : "sftp"},
      {"RCLONE_CONFIG_ALBUMHOST_USER", "t"},
      {"RCLONE_CONFIG_ALBUMHOST_PASS", outputOf({kRclone, "obscure", ServedFolder::kPassword})}};
  if (server.webdav) {
    variables.emplace_back("RCLONE_CONFIG_ALBUMHOST_URL", "http://127.0.0.1:" + port + "/");
  } else {
    variables.emplace_back("RCLONE_CONFIG_ALBUMHOST_HOST", "127.0.0.1");
    variables.emplace_back("RCLONE_CONFIG_ALBUMHOST_PORT", port);
  }
  return variables;
}

// An album in the folder "album" of the scratch folder "served", opened
// through a run's rclone server as `album`.
class ServedAlbumTest : public RcTest {
 protected:
  // Through a server of the kind `server`, as "albumhost:album".
  void open(const Server& server) {
    const std::string key = scratch.path("key");
    if (!server.webdav)
      outputOf({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key});
    std::filesystem::create_directories(scratch.path("served"));
    served_.emplace(server, scratch.path("served"), key);
    for (const auto& [name, value] : albumhostEnvironment(server, served_->port())) {
      setEnv(name, value);
    }
    start(RemoteTarget{"albumhost:", "album"});
  }

  // Through rclone's local backend, as "testlocal:<scratch>/served/album":
  // no server in between, so a test may also put files into the folder.
  void openLocal() {
    std::filesystem::create_directories(scratch.path("served/album"));
    start(RemoteTarget{"testlocal:", scratch.path("served/album")});
  }

  // Another album on the same folder, as a second run would open it.
  std::optional<RemoteAlbum> openAlbum() {
    Result<RemoteAlbum> opened = RemoteAlbum::open({}, *client_, target_);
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

  // Puts `content` at `path` in the album through the server, as another
  // program would.
  void putOnServer(const std::string& path, std::string_view content) {
    testing::writeFile(scratch.path("put/content"), content);
    Result<Json> copied = client_->call({}, "operations/copyfile",
                                        {{"srcFs", scratch.path("put")},
                                         {"srcRemote", "content"},
                                         {"dstFs", target_.fs + target_.path},
                                         {"dstRemote", path}});
    if (!copied) ADD_FAILURE() << path << ": " << copied.error().text();
  }

 private:
  void start(RemoteTarget target) {
    target_ = std::move(target);
    server_ = startServer();
    ASSERT_TRUE(server_);
    client_.emplace(server_->endpoint());
    std::optional<RemoteAlbum> opened = openAlbum();
    ASSERT_TRUE(opened);
    album.emplace(std::move(*opened));
  }

  void setEnv(const std::string& name, const std::string& value) {
    env_.push_back(std::make_unique<testing::ScopedEnv>(name.c_str(), value.c_str()));
  }

  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  std::optional<ServedFolder> served_;
  std::unique_ptr<RcServer> server_;
  std::optional<RcClient> client_;
  RemoteTarget target_;

 protected:
  // Last, so that it goes before the client it talks through.
  std::optional<RemoteAlbum> album;
};

}  // namespace vandrel::remote

#pragma once
// rclone's remote-control server ("rclone rcd"), one per run: every remote
// operation of a run goes through it, so each remote is set up once and its
// connections are reused.
//
//   Result<std::unique_ptr<RcServer>> server = RcServer::start(token, rclonePath);
//   if (!server) return fail(server.error());
//   RcClient client((*server)->endpoint());
//   ... client.call(token, "operations/mkdir", {{"fs", fs}, {"remote", dir}}) ...
//   (*server)->stop();  // or let it go
//
// The server listens on 127.0.0.1, at a port it picks, and answers only a
// user and password made up for it. They reach it through its environment,
// which only we can read, never its command line, which every user can. It
// leads a session of its own, so a ctrl+c at the terminal reaches only us,
// and it dies with us, even when we are killed.

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "remote/rc_client.h"
#include "remote/session_child.h"

namespace vandrel::remote {

class RcServer {
 public:
  // Starts `rclone` (the program's path, which the caller looks up) and
  // returns once it serves and has told a version it may be used with. It
  // inherits our environment, so the user's RCLONE_CONFIG and remotes
  // defined as RCLONE_CONFIG_<NAME>_* reach it, but not the settings that
  // would change its server (RCLONE_RC_*) or have its log show the password
  // (RCLONE_VERBOSE, RCLONE_LOG_LEVEL) or go elsewhere (RCLONE_LOG_FILE,
  // RCLONE_SYSLOG). Fails when it cannot start, when it ends before it
  // serves (with what it said), when it is too old (see
  // checkRcloneVersion), and with ErrCanceled() when `token` stops first.
  static Result<std::unique_ptr<RcServer>> start(std::stop_token token, const std::string& rclone);

  // Stops the server if stop() was not called.
  ~RcServer();
  RcServer(const RcServer&) = delete;
  RcServer& operator=(const RcServer&) = delete;

  const RcEndpoint& endpoint() const { return endpoint_; }
  pid_t pid() const { return pid_; }

  // The last lines the server wrote, oldest first: what explains its
  // failures. A line is kept to its first kMaxLineBytes.
  std::vector<std::string> recentLog() const;

  // Asks the server to quit (rclone 1.60 goes about 1.7 s later), ends it
  // with SIGTERM and then SIGKILL when it lingers, and waits for it. Later
  // calls do nothing.
  void stop();

  static constexpr std::size_t kKeptLines = 20;
  static constexpr std::size_t kMaxLineBytes = 1000;

 private:
  RcServer() = default;
  void run(const std::string& rclone, const std::vector<std::string>& environment);
  void keepLine(std::string_view line);
  Status waitUntilServing(std::stop_token token);
  bool askedToQuit();

  RcEndpoint endpoint_;
  pid_t pid_ = -1;

  // Shared with the thread that runs the server; the lock guards them.
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  bool tried_ = false;  // the thread has started the server, or failed to
  std::optional<SessionChild> child_;
  std::optional<Error> startError_;
  bool ended_ = false;  // its output has ended
  std::deque<std::string> lines_;

  // Starts the server and reads its output until the end. The server dies
  // with the thread that started it, so that is this one, which lives as
  // long as the server does.
  // Once joined, the server has been stopped.
  std::jthread runner_;
};

// Fails unless the answer of core/version names rclone 1.60 or newer, the
// oldest whose calls and answers vandrel has been checked against.
Status checkRcloneVersion(const Json& versionAnswer);

}  // namespace vandrel::remote

#include "remote/rc_server.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "base/cancel.h"
#include "base/fd.h"
#include "base/sys_error.h"
#include "base/text.h"

extern char** environ;

namespace vandrel::remote {
namespace {

// rclone 1.60 answers core/quit at once and ends about 1.7 s later, with
// nothing left to do by then: after a short wait SIGTERM ends it as
// cleanly, within milliseconds, and the run is not held up. The wait is
// for an rclone that ends at once.
constexpr std::chrono::milliseconds kQuitAnswer{5000};
constexpr std::chrono::milliseconds kQuitGrace{20};
// rclone ends within milliseconds of SIGTERM; the rest is for a busy machine.
constexpr std::chrono::milliseconds kTermGrace{2000};
constexpr std::size_t kUserBytes = 8;
constexpr std::size_t kPasswordBytes = 32;
constexpr std::int64_t kMinimumMajor = 1;
constexpr std::int64_t kMinimumMinor = 60;

// The password stays out of the arguments, which every user can read; a
// port of the server's choosing is free.
const std::vector<std::string> kArguments = {"rcd",
                                             "--rc-addr",
                                             "127.0.0.1:0",
                                             "--rc-serve",
                                             "--ask-password=false",
                                             "--rc-job-expire-duration",
                                             "10m"};

Result<std::string> randomHex(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t got = 0; got < count;) {
    const ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sysError("getrandom", errno));
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (const char byte : bytes) hex += fmt::format("{:02x}", static_cast<unsigned char>(byte));
  return hex;
}

// Settings of ours that would change the server (no authentication, another
// address) or its log: debug logging writes the password, and a log sent
// elsewhere would hide the line that tells the port.
bool isWithheld(std::string_view name) {
  return name.starts_with("RCLONE_RC_") || name == "RCLONE_VERBOSE" || name == "RCLONE_LOG_LEVEL" ||
         name == "RCLONE_LOG_FILE" || name == "RCLONE_SYSLOG";
}

std::vector<std::string> serverEnvironment(const RcEndpoint& endpoint) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view setting = *entry;
    if (!isWithheld(setting.substr(0, setting.find('=')))) environment.emplace_back(setting);
  }
  environment.push_back("RCLONE_RC_USER=" + endpoint.user);
  environment.push_back("RCLONE_RC_PASS=" + endpoint.password);
  return environment;
}

// The address in "... NOTICE: Serving remote control on http://127.0.0.1:PORT/",
// or "" for any other line.
std::string servingUrl(std::string_view line) {
  constexpr std::string_view kNotice = "Serving remote control on ";
  const std::size_t at = line.find(kNotice);
  if (at == std::string_view::npos) return {};
  std::string_view url = line.substr(at + kNotice.size());
  url = url.substr(0, url.find_first_of(" \t\r\""));
  if (!url.starts_with("http://127.0.0.1:") || !url.ends_with('/')) return {};
  return std::string(url);
}

}  // namespace

Result<std::unique_ptr<RcServer>> RcServer::start(std::stop_token token,
                                                  const std::string& rclone) {
  Result<std::string> user = randomHex(kUserBytes);
  if (!user) return fail(user.error());
  Result<std::string> password = randomHex(kPasswordBytes);
  if (!password) return fail(password.error());
  std::unique_ptr<RcServer> server(new RcServer());
  server->endpoint_.user = "vandrel-" + *user;
  server->endpoint_.password = *password;
  server->runner_ = std::jthread(
      [self = server.get(), rclone, environment = serverEnvironment(server->endpoint_)] {
        self->run(rclone, environment);
      });
  if (Status serving = server->waitUntilServing(token); !serving) return fail(serving.error());
  Result<Json> version = RcClient(server->endpoint_).call(token, "core/version");
  if (!version) return fail(Error::wrap("rclone rcd", version.error()));
  if (Status usable = checkRcloneVersion(*version); !usable) return fail(usable.error());
  return server;
}

RcServer::~RcServer() {
  stop();
}

void RcServer::run(const std::string& rclone, const std::vector<std::string>& environment) {
  Result<SessionChild> child = SessionChild::start(rclone, kArguments, environment);
  Fd output;
  {
    std::lock_guard lock(mu_);
    tried_ = true;
    if (child) {
      output = child->takeOutput();
      pid_ = child->pid();
      child_ = std::move(*child);
    } else {
      startError_ = child.error();
    }
  }
  changed_.notify_all();
  if (!output.valid()) return;
  std::string pending;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = readSome(output.get(), buffer)) > 0) {
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      keepLine(std::string_view(pending).substr(0, end));
      pending.erase(0, end + 1);
    }
    // A line without end is kept in pieces rather than held whole.
    if (pending.size() > kMaxLineBytes) {
      keepLine(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) keepLine(pending);
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  changed_.notify_all();
}

void RcServer::keepLine(std::string_view line) {
  line = utf8Prefix(line, kMaxLineBytes);
  {
    std::lock_guard lock(mu_);
    if (endpoint_.url.empty()) endpoint_.url = servingUrl(line);
    lines_.emplace_back(line);
    if (lines_.size() > kKeptLines) lines_.pop_front();
  }
  changed_.notify_all();
}

Status RcServer::waitUntilServing(std::stop_token token) {
  std::unique_lock lock(mu_);
  const bool settled =
      changed_.wait(lock, token, [&] { return startError_ || ended_ || !endpoint_.url.empty(); });
  if (!settled) return fail(ErrCanceled());
  if (startError_) return fail(*startError_);
  if (!endpoint_.url.empty()) return {};
  return fail(fmt::format("rclone rcd ended before it served: {}",
                          lines_.empty() ? "it said nothing" : lines_.back()));
}

std::vector<std::string> RcServer::recentLog() const {
  std::lock_guard lock(mu_);
  return {lines_.begin(), lines_.end()};
}

bool RcServer::askedToQuit() {
  {
    std::lock_guard lock(mu_);
    if (ended_ || endpoint_.url.empty()) return false;
  }
  return RcClient(endpoint_, kQuitAnswer).call({}, "core/quit").has_value();
}

void RcServer::stop() {
  if (!runner_.joinable()) return;
  std::optional<SessionChild> child;
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return tried_; });
    child = std::move(child_);
    child_.reset();
  }
  if (child) {
    if (!askedToQuit() || !child->waitForEnd(kQuitGrace)) {
      child->signal(SIGTERM);
      child->waitForEnd(kTermGrace);
    }
    child->reap();
  }
  // Once the server and what it started have ended, so has its output.
  runner_.join();
}

Status checkRcloneVersion(const Json& versionAnswer) {
  const auto decomposed =
      versionAnswer.is_object() ? versionAnswer.find("decomposed") : versionAnswer.end();
  if (decomposed == versionAnswer.end() || !decomposed->is_array() || decomposed->size() < 2 ||
      !(*decomposed)[0].is_number_integer() || !(*decomposed)[1].is_number_integer()) {
    return fail("rclone did not tell its version");
  }
  const auto major = (*decomposed)[0].get<std::int64_t>();
  const auto minor = (*decomposed)[1].get<std::int64_t>();
  if (major > kMinimumMajor || (major == kMinimumMajor && minor >= kMinimumMinor)) return {};
  return fail(fmt::format("rclone {}.{} is too old: vandrel needs {}.{} or newer", major, minor,
                          kMinimumMajor, kMinimumMinor));
}

}  // namespace vandrel::remote

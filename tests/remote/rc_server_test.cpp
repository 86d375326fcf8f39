/*
 * Starts real rclone processes and checks their whole life: start, service, secrecy of the
 * password, and end. The fixture supplies a scratch folder and a config of its own,
 * RcServer::start launches the program, and an RcClient built from endpoint() talks to it until
 * stop() ends and reaps it. Several tests look at the process from outside, through signals,
 * /proc, waitpid and a pidfd, because the server object cannot testify to its own cleanup. The
 * last group needs no process and checks how version answers are judged.
 */
#include "remote/rc_server.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "base/cancel.h"
#include "base/fd.h"
#include "rc_fixture.h"

namespace vandrel::remote {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::readFile;
using ::testing::StartsWith;
using testing::writeFile;

using RcServerTest = RcTest;

// Until it is reaped the pid names the process; stop() reaps it.
bool isGone(pid_t pid) {
  // Signal 0 delivers nothing and only checks that the pid exists. A zombie still exists, so ESRCH
  // shows that the process has ended and been reaped.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Bytes that differ from block to block, more than one piece of a read.
std::string photoBytes() {
  std::string bytes(300 * 1024, '\0');
  // The pattern repeats every 251 bytes, a prime, so blocks of a power of two start at different
  // phases: byte 4096 continues at position 80 of the pattern. A block lost, doubled or swapped
  // therefore changes the content.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
  return bytes;
}

TEST_F(RcServerTest, ServesARunAndLeavesNoProcess) {
  const std::string photo = photoBytes();
  writeFile(scratch.path("card/IMG 0001.JPG"), photo);
  std::unique_ptr<RcServer> server = startServer();
  ASSERT_TRUE(server);
  EXPECT_THAT(server->endpoint().url, StartsWith("http://127.0.0.1:"));
  RcClient client(server->endpoint());

  Result<Json> version = client.call({}, "core/version");
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_TRUE(version->at("version").is_string());

  // The album through a connection string, the copy into it through the
  // remote defined in the environment: both reach the same folder.
  const std::string album = ":local:" + scratch.path("album");
  // Creates two levels in one call, the lower one with a space in its name; the check after it
  // looks at the disk and not at rclone's answer.
  Result<Json> made =
      client.call({}, "operations/mkdir", {{"fs", album}, {"remote", "2024/day one"}});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path("album/2024/day one")));
  // Space, #, % and ? have special meanings in a URL, so a name passed on without escaping would
  // be cut short or changed.
  const std::string name = "2024/day one/IMG #1 100%?.JPG";
  Result<Json> copied = client.call({}, "operations/copyfile",
                                    {{"srcFs", scratch.path("card")},
                                     {"srcRemote", "IMG 0001.JPG"},
                                     {"dstFs", "testlocal:" + scratch.path("album")},
                                     {"dstRemote", name}});
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_EQ(readFile(scratch.path("album/" + name)), photo);

  Result<Json> listed =
      client.call({}, "operations/list",
                  {{"fs", album}, {"remote", "2024/day one"}, {"opt", {{"filesOnly", true}}}});
  ASSERT_TRUE(listed) << listed.error().text();
  // Fatal on purpose: the lines below index the first entry.
  ASSERT_EQ(listed->at("list").size(), 1u);
  EXPECT_EQ(listed->at("list")[0].at("Name"), "IMG #1 100%?.JPG");
  EXPECT_EQ(listed->at("list")[0].at("Size"), photo.size());

  // Collects the pieces in order of arrival. More than one piece shows that the sink is fed as
  // data comes in, not once with the whole file.
  std::string readBack;
  int pieces = 0;
  Status read = client.read({}, album, name, [&](std::string_view bytes) {
    readBack += bytes;
    ++pieces;
    return Status{};
  });
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(readBack, photo);
  EXPECT_GT(pieces, 1);

  // Taken before the stop, while the server still has a process to name.
  const pid_t pid = server->pid();
  server->stop();
  EXPECT_TRUE(isGone(pid));
}

TEST_F(RcServerTest, PasswordIsNeitherInItsArgumentsNorInItsLog) {
  // At this level rclone logs the password; a user's setting must not reach
  // the server, nor one that changes the server, while remotes defined in
  // the environment do.
  testing::ScopedEnv debug("RCLONE_LOG_LEVEL", "DEBUG");
  // Both variables must be set before the start, since a process gets its environment when it is
  // launched.
  testing::ScopedEnv noAuth("RCLONE_RC_NO_AUTH", "true");
  std::unique_ptr<RcServer> server = startServer();
  ASSERT_TRUE(server);
  const std::string password = server->endpoint().password;
  EXPECT_EQ(password.size(), 64u);
  const std::string proc = fmt::format("/proc/{}/", server->pid());
  // On Linux a process's arguments are by default readable by every user, its environment by its
  // owner and root. The arguments are separated by NUL bytes, which a search in a std::string
  // passes over.
  const std::string arguments = readFile(proc + "cmdline");
  // Shows that the arguments were really read; the check for the password's absence would also
  // pass on an empty string.
  EXPECT_THAT(arguments, HasSubstr("rcd"));
  EXPECT_THAT(arguments, Not(HasSubstr(password)));
  const std::string environment = readFile(proc + "environ");
  EXPECT_THAT(environment, HasSubstr("RCLONE_RC_PASS=" + password));
  EXPECT_THAT(environment, HasSubstr("RCLONE_CONFIG_TESTLOCAL_TYPE=local"));
  // Other RCLONE_ settings of the user are held back, while the RCLONE_CONFIG_ variable that
  // defines a remote gets through.
  EXPECT_THAT(environment, Not(HasSubstr("RCLONE_LOG_LEVEL")));
  EXPECT_THAT(environment, Not(HasSubstr("RCLONE_RC_NO_AUTH")));

  // A refused call and a refused login give it things to log.
  EXPECT_FALSE(RcClient(server->endpoint())
                   .call({}, "operations/stat", {{"fs", "nosuchremote:"}, {"remote", "x"}}));
  RcEndpoint wrong = server->endpoint();
  wrong.password = "x";
  EXPECT_FALSE(RcClient(wrong).call({}, "core/version"));
  // The log is read after the stop, when the process can add no more lines.
  server->stop();

  const std::vector<std::string> log = server->recentLog();
  ASSERT_FALSE(log.empty());
  ASSERT_LT(log.size(), RcServer::kKeptLines);  // so nothing it wrote was dropped
  // Finding the start message first confirms that the log reaches back to the beginning, so the
  // loop below covers all of it.
  EXPECT_THAT(log.front(), HasSubstr("Serving remote control on"));
  for (const std::string& line : log) EXPECT_THAT(line, Not(HasSubstr(password)));
}

// The test forks a process that starts the server and reports its pid through a pipe. It then
// kills that process with SIGKILL, which leaves it no chance to clean up, and waits for the server
// to end as well.
TEST_F(RcServerTest, DiesWithTheProcessThatStartedIt) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  // The child must not leave this block: it would run the rest of the test and the fixture's
  // cleanup a second time.
  if (starter == 0) {
    ::close(ends[0]);
    Result<std::unique_ptr<RcServer>> server = RcServer::start({}, kRclone);
    // A failed start is reported as -1, because an assertion failing in the child would not reach
    // the test's own process.
    const pid_t pid = server ? (*server)->pid() : -1;
    [[maybe_unused]] ssize_t n = ::write(ends[1], &pid, sizeof pid);
    ::pause();  // until the test kills it
    ::_exit(0);
  }
  ::close(ends[1]);
  const Fd report(ends[0]);
  pid_t server = -1;
  // With the parent's write end closed above, a child that dies without reporting gives end of
  // file here instead of a read that blocks forever.
  ASSERT_EQ(::read(report.get(), &server, sizeof server), static_cast<ssize_t>(sizeof server));
  ASSERT_GT(server, 0);
  // The server is a grandchild, so waitpid cannot watch it. The pidfd is opened while the server
  // still runs and keeps referring to that process, even if its number is used again.
  const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, server, 0)));
  ASSERT_TRUE(process.valid());

  ::kill(starter, SIGKILL);
  ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
  // A pidfd becomes readable when its process ends, so poll returns 1 then and 0 if the time runs
  // out.
  pollfd ended{process.get(), POLLIN, 0};
  // The bound only ends a failing test; the server goes at once.
  EXPECT_EQ(::poll(&ended, 1, 60'000), 1);
}

// The server dies with the thread that forked it: that must not be the
// caller's, which may be a worker that ends long before the run.
TEST_F(RcServerTest, OutlivesTheThreadThatStartedIt) {
  std::unique_ptr<RcServer> server;
  // The join makes sure that the starting thread has ended before the first call is made.
  std::thread([&] { server = startServer(); }).join();
  ASSERT_TRUE(server);
  RcClient client(server->endpoint());
  for (int call = 0; call < 3; ++call) {
    Result<Json> version = client.call({}, "core/version");
    EXPECT_TRUE(version) << version.error().text();
  }
}

TEST_F(RcServerTest, CanceledStartLeavesNoProcess) {
  std::stop_source cancel;
  cancel.request_stop();
  Result<std::unique_ptr<RcServer>> server = RcServer::start(cancel.get_token(), kRclone);
  ASSERT_FALSE(server);
  EXPECT_TRUE(server.error().is(ErrCanceled()));
  // With no child at all waitpid fails with ECHILD; a running child would give 0 and a zombie its
  // pid. This holds only if earlier tests in the same process have reaped their children too.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

class FailedStart : public RcTest,
                    public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(FailedStart, SaysWhy) {
  const auto& [program, reason] = GetParam();
  Result<std::unique_ptr<RcServer>> server = RcServer::start({}, program);
  ASSERT_FALSE(server);
  EXPECT_THAT(server.error().text(), HasSubstr(reason));
}

// The first program cannot be executed at all. The second starts but exits at once without output,
// so the start must notice the early end rather than wait for an address that does not come.
INSTANTIATE_TEST_SUITE_P(
    Programs, FailedStart,
    ::testing::Values(
        std::pair{"/nonexistent/rclone", "start /nonexistent/rclone: no such file or directory"},
        std::pair{"/bin/false", "rclone rcd ended before it served: it said nothing"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

class VersionCheck : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(VersionCheck, AcceptsOnly160AndNewer) {
  const auto& [answer, problem] = GetParam();
  Status usable = checkRcloneVersion(Json::parse(answer));
  // A null problem marks an answer that must be accepted; otherwise the whole message is compared,
  // not a part of it.
  if (problem == nullptr) {
    EXPECT_TRUE(usable) << usable.error().text();
  } else {
    ASSERT_FALSE(usable);
    EXPECT_EQ(usable.error().text(), problem);
  }
}

// 1.60 is the lowest version accepted. 2.0 has a minor number below 60, so the major number has to
// decide first. The last three answers lack the list, hold strings for numbers, or are no object:
// each must give an error, not an exception.
INSTANTIATE_TEST_SUITE_P(
    Answers, VersionCheck,
    ::testing::Values(std::pair<const char*, const char*>{R"({"decomposed": [1, 60, 1]})", nullptr},
                      std::pair<const char*, const char*>{R"({"decomposed": [1, 66, 0]})", nullptr},
                      std::pair<const char*, const char*>{R"({"decomposed": [2, 0, 0]})", nullptr},
                      std::pair{R"({"decomposed": [1, 59, 2]})",
                                "rclone 1.59 is too old: vandrel needs 1.60 or newer"},
                      std::pair{R"({"version": "v1.60.1"})", "rclone did not tell its version"},
                      std::pair{R"({"decomposed": ["1", "60"]})",
                                "rclone did not tell its version"},
                      std::pair{R"([1, 60])", "rclone did not tell its version"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace vandrel::remote

/*
 * Runs small shell scripts through runChild and checks what comes back: the captured output, the
 * text of the status, and which processes and descriptors are left. Scripts report their pids in
 * files of the scratch folder, and a test that has to act on a running child first waits for such
 * a file. lookPath is checked apart, with PATH set anew for each case. Signal settings belong to
 * the whole process, so the test that changes them puts them back.
 */
#include "transfer/child_process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "base/cancel.h"
#include "scratch.h"

namespace vandrel::transfer {
namespace {

using namespace test;

TEST(LookPath, TakesTheFirstExecutableFromAbsolutePathEntries) {
  ScratchDir dir;
  writeFile(dir.path("plain/tool"), "not executable");
  writeScript(dir.path("bin/tool"), "exit 0");
  writeScript(dir.path("later/tool"), "exit 0");
  // This one lies in the working directory set below: a lookup that followed an empty or relative
  // entry would find it and fail the last two cases.
  writeScript(dir.path("tool"), "exit 0");
  ScopedCwd cwd(dir.path());

  struct Case {
    std::string path;
    std::string found;  // empty: not found
  };
  const Case cases[] = {
      {dir.path("plain") + ":" + dir.path("bin") + ":" + dir.path("later"), dir.path("bin/tool")},
      // An empty or relative entry would mean the working directory.
      {":.:" + dir.path("plain"), ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    ScopedPath path(c.path);
    Result<std::string> found = lookPath("tool");
    if (c.found.empty()) {
      ASSERT_FALSE(found) << c.path;
      EXPECT_EQ(found.error().text(), "\"tool\": executable file not found in $PATH");
    } else {
      EXPECT_EQ(found.value_or("-"), c.found) << c.path;
    }
  }
}

TEST(RunChild, CapturesBothOutputsAndReportsHowTheChildEnded) {
  ScratchDir dir;
  struct Case {
    std::string script;
    std::string output;
    std::string failure;  // empty: success
  };
  // The last child writes 100,000 bytes and 65,536 of them are kept. It still ends with success,
  // so output past the cap must not block it or break its pipe.
  const Case cases[] = {
      {"echo out; echo err >&2; exit 4", "out\nerr\n", "exit status 4"},
      // Standard input is empty, not the terminal.
      {"cat; echo end", "end\n", ""},
      {"echo bye; kill -KILL $$", "bye\n", "signal: killed"},
      {"head -c 100000 /dev/zero", std::string(64 * 1024, '\0'), ""},
  };
  int fdsBefore = openFds();
  for (const Case& c : cases) {
    writeScript(dir.path("child"), c.script);
    ChildOutcome run = runChild({}, dir.path("child"), {});
    EXPECT_EQ(run.output, c.output) << c.script;
    EXPECT_EQ(run.status ? "" : run.status.error().text(), c.failure) << c.script;
  }
  EXPECT_EQ(openFds(), fdsBefore);
}

TEST(RunChild, ReportsAProgramThatCannotStart) {
  // A program that cannot be executed is an error of the start with the system's reason, not an
  // exit status such as a shell's 127.
  ChildOutcome run = runChild({}, "/nonexistent/program", {"x"});
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().text(), "start /nonexistent/program: no such file or directory");
}

TEST(RunChild, PassesArgumentsWithoutAShell) {
  ScratchDir dir;
  writeScript(dir.path("child"), "for a in \"$@\"; do echo \"[$a]\"; done");
  ChildOutcome run = runChild({}, dir.path("child"), {"copyto", "a b", "$HOME;*", "-v"});
  EXPECT_TRUE(run.status);
  EXPECT_EQ(run.output, "[copyto]\n[a b]\n[$HOME;*]\n[-v]\n");
}

TEST(RunChild, SettingsTakeThePlaceOfInheritedVariablesOfTheirNames) {
  ScratchDir dir;
  ScopedEnv replaced("VANDREL_TEST_REPLACED", "inherited");
  ScopedEnv kept("VANDREL_TEST_KEPT", "inherited");
  // Sorting makes the order of the environment irrelevant. If the inherited value stayed beside
  // the new one, a second VANDREL_TEST_REPLACED line would show.
  writeScript(dir.path("child"), "env | grep ^VANDREL_TEST_ | sort");
  ChildOutcome run =
      runChild({}, dir.path("child"), {}, {"VANDREL_TEST_REPLACED=set", "VANDREL_TEST_NEW=a=b"});
  EXPECT_TRUE(run.status);
  EXPECT_EQ(run.output,
            "VANDREL_TEST_KEPT=inherited\nVANDREL_TEST_NEW=a=b\nVANDREL_TEST_REPLACED=set\n");
}

// Whatever this process arranged for itself (a blocked or ignored signal,
// a process group shared with the terminal), the child starts afresh.
TEST(RunChild, ChildLeadsItsOwnGroupWithTheUsualSignalsAtTheirDefaults) {
  ScratchDir dir;
  struct Case {
    std::string script;
    std::string output;
    std::string failure;  // empty: success
  };
  // Field 5 of /proc/<pid>/stat is the process group, which equals the pid only for a group
  // leader.
  const Case cases[] = {
      {"kill -TERM $$; echo survived", "", "signal: terminated"},
      {"kill -INT $$; echo survived", "", "signal: interrupt"},
      {"[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ] && echo leader", "leader\n", ""},
  };
  // Ignored signals stay ignored and blocked ones stay blocked across exec, so without a reset in
  // the child both kills would do nothing and the scripts would print "survived".
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedTerm {};
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &savedTerm), 0);
  sigset_t interrupt;
  sigset_t savedMask;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &interrupt, &savedMask), 0);
  for (const Case& c : cases) {
    writeScript(dir.path("child"), c.script);
    ChildOutcome run = runChild({}, dir.path("child"), {});
    EXPECT_EQ(run.output, c.output) << c.script;
    EXPECT_EQ(run.status ? "" : run.status.error().text(), c.failure) << c.script;
  }
  ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  ::sigaction(SIGTERM, &savedTerm, nullptr);
}

// A child that outlived us would go on writing into the album: it is
// killed with us, even when we are killed outright.
TEST(RunChild, ChildDiesWithTheProcessThatStartedIt) {
  ScratchDir dir;
  // With exec, sleep keeps the pid that the shell wrote down.
  writeScript(dir.path("child"), "echo $$ > " + dir.path("pid") + "; exec sleep 30");
  // The test needs a parent it can kill, so a forked copy of this process starts the child.
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    runChild({}, dir.path("child"), {});
    ::_exit(0);
  }
  // Waiting for the pid makes sure the child runs before its parent is killed.
  const pid_t child = std::stoi(awaitFile(dir.path("pid")));
  ::kill(starter, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(ended(child));
  ::kill(child, SIGKILL);
}

TEST(RunChild, ReturnsWhenTheChildEndsEvenIfItsOwnChildKeepsTheOutput) {
  ScratchDir dir;
  // The sleeper inherits the output and holds it open for 30 seconds, so runChild has to go by the
  // child's end and not by the end of its output.
  writeScript(dir.path("child"), "sleep 30 & echo $! > " + dir.path("sleeper") + "; echo started");
  ChildOutcome run = runChild({}, dir.path("child"), {});
  EXPECT_TRUE(run.status);
  EXPECT_EQ(run.output, "started\n");
  ::kill(std::stoi(awaitFile(dir.path("sleeper"))), SIGKILL);
}

TEST(RunChild, StopKillsTheChildAndWhatItStartedAndReapsIt) {
  ScratchDir dir;
  // The sleeper's pid is written last: once that file is there, the other can be read too.
  writeScript(dir.path("child"), "echo $$ > " + dir.path("pid") + "; sleep 30 & echo $! > " +
                                     dir.path("sleeper") + "; wait");
  int fdsBefore = openFds();
  std::stop_source stop;
  std::jthread canceller([&] {
    awaitFile(dir.path("sleeper"));
    stop.request_stop();
  });
  ChildOutcome run = runChild(stop.get_token(), dir.path("child"), {});
  canceller.join();

  ASSERT_FALSE(run.status);
  EXPECT_TRUE(run.status.error().is(ErrCanceled()));
  // The child is ours to reap; the sleeper is not our child, so it is enough that it has ended.
  EXPECT_TRUE(reaped(std::stoi(readFile(dir.path("pid")))));
  EXPECT_TRUE(ended(std::stoi(readFile(dir.path("sleeper")))));
  EXPECT_EQ(openFds(), fdsBefore);
}

}  // namespace
}  // namespace vandrel::transfer

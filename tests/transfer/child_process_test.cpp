#include "transfer/child_process.h"

#include <gtest/gtest.h>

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

TEST(RunChild, ReturnsWhenTheChildEndsEvenIfItsOwnChildKeepsTheOutput) {
  ScratchDir dir;
  writeScript(dir.path("child"), "sleep 30 & echo $! > " + dir.path("sleeper") + "; echo started");
  ChildOutcome run = runChild({}, dir.path("child"), {});
  EXPECT_TRUE(run.status);
  EXPECT_EQ(run.output, "started\n");
  ::kill(std::stoi(awaitFile(dir.path("sleeper"))), SIGKILL);
}

TEST(RunChild, StopKillsTheChildAndWhatItStartedAndReapsIt) {
  ScratchDir dir;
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
  EXPECT_TRUE(reaped(std::stoi(readFile(dir.path("pid")))));
  EXPECT_TRUE(ended(std::stoi(readFile(dir.path("sleeper")))));
  EXPECT_EQ(openFds(), fdsBefore);
}

}  // namespace
}  // namespace vandrel::transfer

// `vandrel apply --copier rclone` killed outright in the middle of a copy
// (kill -9, the out-of-memory killer): rclone must not go on writing into
// the album, and nothing may be left under a photo's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "apply_card.h"
#include "child_process.h"

extern char** environ;

namespace vandrel::cli {
namespace {

std::vector<std::string> applyWithRclone(const ApplyCard& card) {
  std::vector<std::string> args = {"apply", "--yes", "--copier", "rclone"};
  const auto options = card.options();
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

// Starts the import, waits until some bytes of the video's copy exist, and
// kills the program with SIGKILL. Returns its wait status.
int killWhileCopyingVideo(const ApplyCard& card) {
  std::vector<std::string> args = applyWithRclone(card);
  args.insert(args.begin(), VANDREL_BINARY);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string output = card.dir.path("output");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, VANDREL_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  for (int i = 0; i < 3000 && !card.copyingVideo(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A killed process takes a moment to go: waits (boundedly) for `condition`.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

TEST(ApplyRclone, KilledRunTakesRcloneWithItAndTheNextRunImportsEverything) {
  ApplyCard card;
  const std::string video = card.sourceFile("DCIM/101CANON/MVI_0004.MP4");
  const auto smallSize = fs::file_size(video);
  card.makeVideoLarge();

  const int status = killWhileCopyingVideo(card);

  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << status << "\n"
      << readFile(card.dir.path("output"));
  EXPECT_TRUE(eventually([&] { return card.noProcessWorksOnTheTarget(); }));
  // Of the video, only a temporary file.
  const std::vector<std::string> left = namesIn(card.targetFile(kSeg2));
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1], "IMG_0003.JPG");
  EXPECT_TRUE(left[0].starts_with(".MVI_0004.MP4.vandrel-")) << left[0];

  // The rerun need not copy gigabytes: the video gets its first size back,
  // and its time.
  const auto mtime = fs::last_write_time(video);
  fs::resize_file(video, smallSize);
  fs::last_write_time(video, mtime);
  const ChildResult rerun = runChild(VANDREL_BINARY, applyWithRclone(card));

  EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
  ASSERT_EQ(namesIn(card.targetFile(kSeg2)),
            (std::vector<std::string>{"IMG_0003.JPG", "MVI_0004.MP4"}));
  card.expectAllCopied();
}

}  // namespace
}  // namespace vandrel::cli

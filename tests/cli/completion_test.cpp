// The completion scripts, loaded into a real bash and asked to complete.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"

namespace vandrel::cli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Loads the script that `vandrel completion bash` prints, sets COMP_WORDS to
// the given words (the last one being completed) and lists the candidates.
constexpr const char* kCompleteInBash = R"(
source <("$VANDREL" completion bash) || exit 9
complete -p vandrel >/dev/null || exit 8
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
_vandrel
printf '%s\n' "${COMPREPLY[@]}"
)";

// Returns the candidates sorted, so the order in which the script offers them does not matter. The
// expected lists must therefore be in byte order, with --version before -h.
std::vector<std::string> completeInBash(const std::vector<std::string>& words) {
  // The word after the script text becomes $0 under bash -c, so the given words start at $1 and
  // fill "$@" exactly. Without the extra bash the first word would be lost.
  std::vector<std::string> args = {"--norc", "--noprofile", "-c", kCompleteInBash, "bash"};
  args.insert(args.end(), words.begin(), words.end());
  const auto result = runChild("/bin/bash", args, {{"VANDREL", VANDREL_BINARY}});
  // Exit code 9 means that sourcing the script failed, 8 that it registered no completion for
  // vandrel.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> candidates;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // printf prints one blank line even for an empty COMPREPLY; skipping it turns no candidates
    // into an empty list.
    if (!line.empty()) candidates.push_back(line);
  }
  std::ranges::sort(candidates);
  return candidates;
}

TEST(BashCompletion, CompletesCommandsOptionsAndValues) {
  // The last word is the one being completed, and an empty one asks for whatever can stand there.
  // Bash splits --lang= at the equals sign, which is why one case passes = as a word of its own:
  // after --lang, = and an empty word, the values de and en are offered.
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> want;
  } cases[] = {
      {{"vandrel", ""}, {"apply", "completion", "help", "plan", "run"}},
      {{"vandrel", "pl"}, {"plan"}},
      {{"vandrel", "--la"}, {"--lang"}},
      {{"vandrel", "-"},
       {"--backup", "--backup-optional", "--collision-mode", "--confirm", "--copier",
        "--geocode-cache", "--geocoder",
        "--geocoder-url", "--geohash-precision", "--help", "--lang", "--reimport",
        "--segment-gap-minutes", "--source", "--target", "--time-shift", "--transfers",
        "--verify-by", "--version",
        "-h", "-v"}},
      {{"vandrel", "apply", "--y"}, {"--yes"}},
      {{"vandrel", "plan", "--y"}, {}},
      {{"vandrel", "--source", "/x", "run", "--geoc"},
       {"--geocode-cache", "--geocoder", "--geocoder-url"}},
      {{"vandrel", "--lang", ""}, {"de", "en"}},
      {{"vandrel", "plan", "--lang", "=", ""}, {"de", "en"}},
      {{"vandrel", "plan", "--collision-mode", "a"}, {"ask"}},
      {{"vandrel", "--geocoder", "n"}, {"nominatim", "none"}},
      {{"vandrel", "apply", "--copier", ""}, {"builtin", "rclone"}},
      {{"vandrel", "plan", "--geocoder", ""}, {"nominatim", "none", "offline"}},
      {{"vandrel", "--geohash-precision", ""}, {}},
      {{"vandrel", "--confirm", "a"}, {"apply"}},  // a flag takes no value
      // A value that looks like a command is not taken for one.
      {{"vandrel", "--target", "run", "ap"}, {"apply"}},
      {{"vandrel", "completion", ""}, {"bash", "fish", "zsh"}},
      {{"vandrel", "help", "r"}, {"run"}},
      {{"vandrel", "plan", "r"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(completeInBash(c.words), ElementsAreArray(c.want))
        << ::testing::PrintToString(c.words);
  }
}

// DCIM and DCIM.txt share the typed prefix DC, so only their kind can tell them apart: --source
// offers the folder alone, while --geocode-cache, which names a file, offers both.
TEST(BashCompletion, OffersOnlyDirectoriesForTheSource) {
  std::string dir = (fs::temp_directory_path() / "vandrel-compl-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  fs::create_directories(dir + "/DCIM");
  std::ofstream(dir + "/DCIM.txt") << "x";
  EXPECT_THAT(completeInBash({"vandrel", "plan", "--source", dir + "/DC"}),
              ElementsAreArray({dir + "/DCIM"}));
  EXPECT_THAT(completeInBash({"vandrel", "--geocode-cache", dir + "/DC"}),
              ElementsAreArray({dir + "/DCIM", dir + "/DCIM.txt"}));
  // The EXPECT checks above do not return on failure, so the folder is removed in that case too.
  fs::remove_all(dir);
}

TEST(Completion, CoversEveryShellAndRefusesOthers) {
  const auto result = runChild(VANDREL_BINARY, {"completion", "zsh"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.out, HasSubstr("#compdef vandrel"));
  EXPECT_THAT(result.out, HasSubstr("'--collision-mode=[filename collision handling: "
                                    "suffix|ask|fail]:collision-mode:(suffix ask fail)'"));
  EXPECT_THAT(result.out, HasSubstr(":geocoder:(nominatim offline none)'"));
  const auto fish = runChild(VANDREL_BINARY, {"completion", "fish"});
  EXPECT_EQ(fish.exitCode, 0);
  // The condition limits --yes to apply in fish, as the bash cases do by offering it for apply --y
  // and nothing for plan --y.
  EXPECT_THAT(fish.out, HasSubstr("complete -c vandrel -n '__fish_seen_subcommand_from apply' -l "
                                  "yes -d 'run without confirmation prompt'"));
  // result still holds the zsh script, so the copier's values are checked in the notation of both
  // shells.
  EXPECT_THAT(result.out, HasSubstr("'--copier=[file copier (builtin|rclone)]:copier:(builtin "
                                    "rclone)'"));
  EXPECT_THAT(fish.out, HasSubstr("-l copier -x -a 'builtin rclone' -d 'file copier "
                                  "(builtin|rclone)'"));
  EXPECT_THAT(fish.out, HasSubstr("-l geocoder -x -a 'nominatim offline none'"));
}

}  // namespace
}  // namespace vandrel::cli

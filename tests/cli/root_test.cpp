// The command tree in-process, with actions that record what reaches them.
#include "cli/root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "base/cancel.h"
#include "config/source.h"

namespace vandrel::cli {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Each test gets a fresh fixture, and exec() runs the real command tree against it: the actions
// are replaced by lambdas that note their call here and do no work. The members then show which
// action ran, with what options, and how often the card was searched for.
class CommandTree : public ::testing::Test {
 protected:
  CommandTree() {
    actions_.plan = [this](const config::Options& o, PlanFlags) { return record("plan", o); };
    // yes_ is written only here, so after a plan or run it still holds what the last apply left.
    actions_.apply = [this](config::Options& o, ApplyFlags flags) {
      yes_ = flags.yes;
      return record("apply", o);
    };
    actions_.run = [this](config::Options& o) { return record("run", o); };
    actions_.detectSource = [this] {
      ++searches_;
      return std::string("/run/media/alice/CARD/DCIM/");
    };
  }

  // Keeps a copy of the options, so that a test can look at them after execute() has returned.
  // What it returns becomes the action's outcome: a test that wants a failing action sets
  // actionResult_ before exec().
  Status record(const std::string& command, const config::Options& options) {
    ran_ = command;
    received_ = options;
    return actionResult_;
  }

  // May be called several times in a test. The streams, the search count and the recorded values
  // carry over from call to call, so an exact check of err_ after a second call needs err_ cleared
  // first.
  Status exec(const std::vector<std::string>& args) { return execute(args, actions_, out_, err_); }

  Actions actions_;
  std::ostringstream out_, err_;
  int searches_ = 0;
  std::string ran_;
  config::Options received_;
  bool yes_ = false;
  Status actionResult_;
};

TEST_F(CommandTree, HandsTheDefaultsAndTheFoundCardToTheAction) {
  ASSERT_TRUE(exec({"plan"}));
  EXPECT_EQ(ran_, "plan");
  EXPECT_EQ(searches_, 1);
  // A default-constructed Options gives the expected values, so changing a default there does not
  // break these checks. Only the geocoder URL and the copier are compared with named values.
  config::Options expected;
  expected.Source = "/run/media/alice/CARD/DCIM/";
  EXPECT_EQ(received_.Source, expected.Source);
  EXPECT_EQ(received_.Target, expected.Target);
  EXPECT_EQ(received_.Lang, expected.Lang);
  EXPECT_EQ(received_.Confirm, expected.Confirm);
  EXPECT_EQ(received_.Geocoder, expected.Geocoder);
  EXPECT_EQ(received_.GeocodeCache, expected.GeocodeCache);
  EXPECT_EQ(received_.GeohashPrecision, expected.GeohashPrecision);
  EXPECT_EQ(received_.SegmentGapMinutes, expected.SegmentGapMinutes);
  EXPECT_EQ(received_.CollisionMode, expected.CollisionMode);
  EXPECT_EQ(received_.GeocoderUrl, config::kDefaultGeocoderUrl);
  EXPECT_EQ(received_.Copier, "builtin");
  EXPECT_THAT(out_.str(), IsEmpty());
  EXPECT_THAT(err_.str(), IsEmpty());
}

TEST_F(CommandTree, KeepsAGivenSourceAsTypedWithoutSearching) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"plan", "--source", "/x"}, {"--source=/x", "run"}, {"apply", "--source", "/x"}}) {
    ASSERT_TRUE(exec(args));
    EXPECT_EQ(received_.Source, "/x");
  }
  // Given with the default value still counts as given.
  ASSERT_TRUE(exec({"plan", "--source", config::kDefaultSource}));
  EXPECT_EQ(received_.Source, config::kDefaultSource);
  // Covers all four calls above, since the count is never reset.
  EXPECT_EQ(searches_, 0);
}

TEST_F(CommandTree, SearchesARealTreeForTheCard) {
  // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
  // buffer.
  std::string top = (fs::temp_directory_path() / "vandrel-root-XXXXXX").string();
  ASSERT_NE(::mkdtemp(top.data()), nullptr);
  // CARD_B is made before CARD_A, yet CARD_A is expected: the order of creation must not decide
  // which card is found.
  fs::create_directories(top + "/run/media/alice/CARD_B/DCIM");
  fs::create_directories(top + "/run/media/alice/CARD_A/DCIM");
  // Replaces the counting action of the fixture, so searches_ stays 0 in this test.
  actions_.detectSource = [&] {
    return config::detectSourceDefault({top + "/run/media", top + "/media", top + "/Volumes"},
                                       "alice")
        .value_or(config::kDefaultSource);
  };
  ASSERT_TRUE(exec({"plan"}));
  EXPECT_EQ(received_.Source, top + "/run/media/alice/CARD_A/DCIM/");
  // With the tree gone none of the three roots exists; the search must then come back empty, not
  // fail, for value_or to supply the default.
  fs::remove_all(top);
  ASSERT_TRUE(exec({"plan"}));
  EXPECT_EQ(received_.Source, config::kDefaultSource);
}

TEST_F(CommandTree, PassesEveryOptionOnFromRootOrSubcommand) {
  // Options stand on both sides of the subcommand, with their value after a space or after "=",
  // and the two stray words at the end must not make the command fail.
  ASSERT_TRUE(exec({"--target",
                    "/t",
                    "--confirm",
                    "apply",
                    "--yes",
                    "--lang",
                    "en",
                    "--geocoder=none",
                    "--geocode-cache",
                    "c.json",
                    "--geohash-precision",
                    "12",
                    "--segment-gap-minutes=1",
                    "--collision-mode",
                    "ask",
                    "--geocoder-url",
                    "http://127.0.0.1:8080",
                    "--copier",
                    "rclone",
                    "ignored",
                    "words"}));
  EXPECT_EQ(ran_, "apply");
  EXPECT_TRUE(yes_);
  EXPECT_EQ(received_.Target, "/t");
  EXPECT_TRUE(received_.Confirm);
  EXPECT_EQ(received_.Lang, "en");
  EXPECT_EQ(received_.Geocoder, "none");
  EXPECT_EQ(received_.GeocodeCache, "c.json");
  EXPECT_EQ(received_.GeohashPrecision, 12);
  EXPECT_EQ(received_.SegmentGapMinutes, 1);
  EXPECT_EQ(received_.CollisionMode, "ask");
  EXPECT_EQ(received_.GeocoderUrl, "http://127.0.0.1:8080");
  EXPECT_EQ(received_.Copier, "rclone");

  // The --yes of the call before must not stick to the next one.
  ASSERT_TRUE(exec({"apply"}));
  EXPECT_FALSE(yes_);
}

// The overridden values, xx and 99, would be refused if they counted, so success also shows that
// only the final value is validated. The first call repeats the option across root and subcommand,
// the second within the subcommand.
TEST_F(CommandTree, TheLastMentionOfAnOptionWins) {
  ASSERT_TRUE(exec({"--lang", "xx", "plan", "--lang", "en"}));
  EXPECT_EQ(received_.Lang, "en");
  ASSERT_TRUE(exec({"run", "--geohash-precision", "99", "--geohash-precision", "1"}));
  EXPECT_EQ(received_.GeohashPrecision, 1);
}

TEST_F(CommandTree, AcceptsTheBoundaryValues) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"plan", "--geohash-precision", "1"},
           {"plan", "--geohash-precision", "12"},
           {"plan", "--segment-gap-minutes", "1"},
           {"plan", "--collision-mode", "fail"},
           {"plan", "--collision-mode", "ask"},
           {"plan", "--geocoder-url", "HTTPS://user@[::1]:8443/nominatim/"},
       }) {
    EXPECT_TRUE(exec(args)) << args.back();
  }
}

TEST_F(CommandTree, SearchesForTheSourceEvenWhenValidationFails) {
  // Zero is one below the smallest gap allowed. The search has happened by the time the value is
  // refused, and the action is never reached.
  const auto status = exec({"run", "--segment-gap-minutes", "0"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "unsupported --segment-gap-minutes 0 (must be >= 1)");
  EXPECT_EQ(searches_, 1);
  EXPECT_THAT(ran_, IsEmpty());
  EXPECT_THAT(out_.str(), IsEmpty());
}

// The command line was right, so no usage: an action's error is one line,
// and its cancellation (found by identity, however wrapped) is "Cancelled.".
TEST_F(CommandTree, ReportsAnActionsErrorOrCancellationInOneLine) {
  const struct {
    std::string name;
    Error error;
    std::string shown;
  } cases[] = {
      {"error", Error("copy failed: disk full"), "Error: copy failed: disk full\n"},
      {"cancellation", Error::wrap("apply finished with errors", ErrCanceled()), "Cancelled.\n"},
      {"a lookalike of the cancellation", Error("context canceled"), "Error: context canceled\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second case would see the first one's line in front of its own.
    err_.str("");
    actionResult_ = fail(c.error);
    const auto status = exec({"apply"});
    ASSERT_FALSE(status);
    // The caller gets the action's own error back, with its wrapping, even where only "Cancelled."
    // was printed.
    EXPECT_TRUE(status.error() == c.error);
    EXPECT_EQ(err_.str(), c.shown);
    EXPECT_THAT(out_.str(), IsEmpty());
  }
}

// An error listing several problems keeps one line each; what the lines hold
// cannot steer the terminal.
TEST_F(CommandTree, ShowsAnErrorsControlCharactersEscaped) {
  // The newline between the two problems stays a line break, while ESC is shown as \x1b, BEL as \a
  // and the final carriage return as \r. "Error: " stands only before the first line.
  actionResult_ = fail("copy failed: IMG\x1b[2J.JPG\ncopy failed: \x1b]0;title\x07x.JPG\r");
  ASSERT_FALSE(exec({"apply"}));
  EXPECT_EQ(err_.str(), R"(Error: copy failed: IMG\x1b[2J.JPG)"
                        "\n"
                        R"(copy failed: \x1b]0;title\ax.JPG\r)"
                        "\n");
}

TEST_F(CommandTree, HelpAndCompletionNeitherValidateNorSearch) {
  // The language xx would fail validation in a command that runs; here it passes with help, with
  // completion and with no command at all.
  ASSERT_TRUE(exec({"--lang", "xx", "help", "run"}));
  ASSERT_TRUE(exec({"completion", "fish", "--lang", "xx"}));
  ASSERT_TRUE(exec({"--lang", "xx"}));
  EXPECT_EQ(searches_, 0);
  EXPECT_THAT(ran_, IsEmpty());
  EXPECT_THAT(err_.str(), IsEmpty());
}

}  // namespace
}  // namespace vandrel::cli

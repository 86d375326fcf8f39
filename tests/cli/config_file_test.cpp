// The config file as the command tree and the program take it: its settings
// fill in what the command line leaves out, and its faults stop plan, apply
// and run with the file and line named.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <tuple>

#include "child_process.h"
#include "cli/root.h"
#include "testing/scratch_dir.h"

namespace vandrel::cli {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Gives a value to every option that fields compares except Confirm and Reimport, which stay at
// their defaults. Each value differs from the one its case puts on the command line, such as
// precision 5 against 7, so an override that got lost would show.
constexpr const char* kEverySetting = R"(source = "/file/DCIM"
target = "/file/albums"
lang = "en"
geocoder = "offline"
geocoder-url = "http://127.0.0.1:8080"
geocode-cache = "/file/geo.json"
geohash-precision = 5
segment-gap-minutes = 30
collision-mode = "ask"
copier = "rclone"
transfers = 4
verify-by = "remote-hash"
time-shift = ["+01:00", "NIKON Z 6=-00:10"]
backup = ["/file/backup", "nas:photos"]
backup-optional = ["/file/spare"]
)";

// Must say the same as kEverySetting, key by key; a value changed in one place has to change in
// the other. The designated initializers have to follow the order in which config::Options
// declares its members, hence the URL after the collision mode.
config::Options everySettingOfTheFile() {
  return {.Source = "/file/DCIM",
          .Target = "/file/albums",
          .Lang = "en",
          .Geocoder = "offline",
          .GeocodeCache = "/file/geo.json",
          .GeohashPrecision = 5,
          .SegmentGapMinutes = 30,
          .CollisionMode = "ask",
          .GeocoderUrl = "http://127.0.0.1:8080",
          .Copier = "rclone",
          .Transfers = 4,
          .VerifyBy = "remote-hash",
          .TimeShift = {"+01:00", "NIKON Z 6=-00:10"},
          .Backups = {"/file/backup", "nas:photos"},
          .OptionalBackups = {"/file/spare"}};
}

// Ties the members into a tuple of references so that two Options can be compared with one
// EXPECT_EQ. An option missing here would go unchecked by that comparison. The tuple copies
// nothing, so o has to outlive it.
auto fields(const config::Options& o) {
  return std::tie(o.Source, o.Target, o.Lang, o.Confirm, o.Geocoder, o.GeocodeCache,
                  o.GeohashPrecision, o.SegmentGapMinutes, o.CollisionMode, o.GeocoderUrl, o.Copier,
                  o.Transfers, o.VerifyBy, o.Reimport, o.TimeShift, o.Backups,
                  o.OptionalBackups);
}

// The command tree in-process, with a real config file and actions that
// record what reaches them.
class ConfigFileCommands : public ::testing::Test {
 protected:
  // The actions capture this and write into the fixture, so a test reads back what execute passed
  // on. The flags of plan and apply are dropped because these tests look at the options alone.
  ConfigFileCommands() {
    actions_.plan = [this](const config::Options& o, PlanFlags) { return record(o); };
    actions_.apply = [this](config::Options& o, ApplyFlags) { return record(o); };
    actions_.run = [this](config::Options& o) { return record(o); };
    // Returns a fixed path and counts the calls: the path shows that the result became the source,
    // the count whether a search took place.
    actions_.detectSource = [this] {
      ++searches_;
      return std::string("/run/media/alice/CARD/DCIM/");
    };
    actions_.configFile = [this] { return configPath(); };
  }

  std::string configPath() const { return dir_.path("config.toml"); }
  void writeConfig(std::string_view content) const { testing::writeFile(configPath(), content); }

  // A default Status counts as success, which is what ASSERT_TRUE on exec relies on.
  Status record(const config::Options& options) {
    ran_ = true;
    received_ = options;
    return {};
  }

  // Clears the traces of the previous call, so one test can run several commands and searches_
  // counts for the latest alone. received_ is not cleared and still holds older options after a
  // command that failed; check ran_ or the status before reading it.
  Status exec(const std::vector<std::string>& args) {
    ran_ = false;
    searches_ = 0;
    out_.str("");
    err_.str("");
    return execute(args, actions_, out_, err_);
  }

  testing::ScratchDir dir_;
  Actions actions_;
  std::ostringstream out_, err_;
  bool ran_ = false;
  int searches_ = 0;
  config::Options received_;
};

// Each case starts from the file's settings and alters just what its arguments name, so a stray
// effect on another compared option fails too. Lists are replaced, not joined: --time-shift -00:05
// leaves that one entry, and the file's two are gone.
TEST_F(ConfigFileCommands, TheCommandLineWinsOverTheFileOptionByOption) {
  writeConfig(kEverySetting);
  const struct {
    std::vector<std::string> args;
    void (*change)(config::Options&);
  } cases[] = {
      {{"plan"}, [](config::Options&) {}},
      {{"--source", "/cli/DCIM", "apply"}, [](config::Options& o) { o.Source = "/cli/DCIM"; }},
      {{"run", "--target", "/cli/albums"}, [](config::Options& o) { o.Target = "/cli/albums"; }},
      {{"plan", "--lang=de"}, [](config::Options& o) { o.Lang = "de"; }},
      {{"--geocoder", "none", "plan"}, [](config::Options& o) { o.Geocoder = "none"; }},
      {{"plan", "--geocoder-url", "https://geo.example"},
       [](config::Options& o) { o.GeocoderUrl = "https://geo.example"; }},
      {{"plan", "--geocode-cache", "c.json"},
       [](config::Options& o) { o.GeocodeCache = "c.json"; }},
      {{"plan", "--geohash-precision", "7"}, [](config::Options& o) { o.GeohashPrecision = 7; }},
      {{"plan", "--segment-gap-minutes", "90"},
       [](config::Options& o) { o.SegmentGapMinutes = 90; }},
      {{"plan", "--collision-mode", "suffix"},
       [](config::Options& o) { o.CollisionMode = "suffix"; }},
      {{"plan", "--copier", "builtin"}, [](config::Options& o) { o.Copier = "builtin"; }},
      {{"apply", "--transfers", "2"}, [](config::Options& o) { o.Transfers = 2; }},
      {{"run", "--verify-by", "read-back"}, [](config::Options& o) { o.VerifyBy = "read-back"; }},
      {{"plan", "--time-shift", "-00:05"}, [](config::Options& o) { o.TimeShift = {"-00:05"}; }},
      {{"apply", "--backup", "/cli/b", "--backup", "/cli/c"},
       [](config::Options& o) { o.Backups = {"/cli/b", "/cli/c"}; }},
      {{"run", "--backup-optional", "/cli/s"},
       [](config::Options& o) { o.OptionalBackups = {"/cli/s"}; }},
      {{"plan", "--confirm", "--reimport"},
       [](config::Options& o) { o.Confirm = o.Reimport = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ASSERT_TRUE(exec(c.args)) << err_.str();
    auto expected = everySettingOfTheFile();
    c.change(expected);
    EXPECT_EQ(fields(received_), fields(expected));
    // A source from the file counts as given: no card is searched for.
    EXPECT_EQ(searches_, 0);
  }
}

TEST_F(ConfigFileCommands, SearchesForTheCardWhenNeitherGivesTheSource) {
  writeConfig("target = \"/file/albums\"\n");
  ASSERT_TRUE(exec({"plan"}));
  EXPECT_EQ(searches_, 1);
  EXPECT_EQ(received_.Source, "/run/media/alice/CARD/DCIM/");
  EXPECT_EQ(received_.Target, "/file/albums");

  // Without a file the command still succeeds, and the target falls back to the default of
  // config::Options. The count is 1 again, not 2, since exec resets it.
  fs::remove(configPath());
  ASSERT_TRUE(exec({"plan"}));
  EXPECT_EQ(searches_, 1);
  EXPECT_EQ(received_.Target, config::Options().Target);
}

TEST_F(ConfigFileCommands, AFaultStopsTheCommandNamingFileAndLine) {
  const struct {
    std::string content;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"lang = \"en\"\ntargt = \"/x\"\n", {"plan"}, R"(line 2: unknown key "targt")"},
      {"\nsegment-gap-minutes = 0\n",
       {"apply"},
       "line 2: unsupported --segment-gap-minutes 0 (must be >= 1)"},
      // The file is wrong, whatever the command line gives instead.
      {"lang = \"fr\"\n",
       {"run", "--lang", "de"},
       R"(line 1: unsupported --lang "fr" (use de|en))"},
      {"time-shift = \"+01:00\"\n",
       {"plan"},
       R"(line 1: key "time-shift" must be a list of strings, not a string)"},
      {"time-shift = [\"1:00\"]\n",
       {"plan"},
       R"(line 1: unsupported --time-shift "1:00" (use [MODEL=]+-[D.]HH:MM[:SS]))"},
  };
  for (const auto& c : cases) {
    writeConfig(c.content);
    const auto status = exec(c.args);
    ASSERT_FALSE(status) << c.content;
    EXPECT_EQ(status.error().text(), "config file " + configPath() + ", " + c.message);
    EXPECT_THAT(err_.str(), StartsWith("Error: " + status.error().text() + "\n"));
    // The file is checked before the card is searched for and before an action runs, so a fault
    // lets neither happen.
    EXPECT_FALSE(ran_);
    EXPECT_EQ(searches_, 0);
  }
}

// The options' checks run on the merged settings; once the file has passed
// its own, a failure is the command line's and does not name the file.
TEST_F(ConfigFileCommands, ACommandLineFaultDoesNotBlameTheFile) {
  // The file's own ask is valid, so its check passes and overwrite from the command line is what
  // fails.
  writeConfig(kEverySetting);
  const auto status = exec({"plan", "--collision-mode", "overwrite"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(),
            R"(unsupported --collision-mode "overwrite" (use suffix|ask|fail))");
}

TEST_F(ConfigFileCommands, HelpVersionAndCompletionDoNotReadTheFile) {
  // An unknown key like this one makes plan fail in the fault test above, so success with nothing
  // on standard error shows that the fault was never met. The empty argument list stands for
  // vandrel with no command.
  writeConfig("targt = \"/x\"\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"--help"},
                                                                {"plan", "--help"},
                                                                {"help", "run"},
                                                                {"--version"},
                                                                {"completion", "bash"}}) {
    EXPECT_TRUE(exec(args)) << ::testing::PrintToString(args);
    EXPECT_THAT(err_.str(), IsEmpty());
  }
}

// The program itself, with the file found through the child's environment.
class ConfigFileProgram : public ::testing::Test {
 protected:
  // The card has its folder but no files, so plan is given a source that exists.
  void SetUp() override { fs::create_directories(dir_.path("card/DCIM")); }

  ChildResult vandrel(const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env) {
    auto childEnv = env;
    childEnv["NO_COLOR"] = "1";
    return runChild(VANDREL_BINARY, args, childEnv);
  }

  // A file that plans the scratch card offline-free, into the scratch albums.
  std::string settings(std::string_view extra = "") const {
    return fmt::format(
        "source = \"{}\"\ntarget = \"{}\"\ngeocoder = \"none\"\ngeocode-cache = \"{}\"\n"
        "collision-mode = \"fail\"\nsegment-gap-minutes = 30\n{}",
        dir_.path("card/DCIM"), dir_.path("albums"), dir_.path("geo.json"), extra);
  }

  testing::ScratchDir dir_;
};

TEST_F(ConfigFileProgram, PlanTakesItsSettingsFromTheFileWhereverTheEnvironmentPutsIt) {
  testing::writeFile(dir_.path("xdg/vandrel/config.toml"), settings());
  testing::writeFile(dir_.path("home/.config/vandrel/config.toml"), settings());
  // The first environment points HOME at a folder without a config, so the settings can come from
  // XDG_CONFIG_HOME alone. The other two need the file under HOME: nullopt removes a variable that
  // the test's own environment may have set, and an empty value counts as unset.
  const std::map<std::string, std::optional<std::string>> environments[] = {
      {{"XDG_CONFIG_HOME", dir_.path("xdg")}, {"HOME", dir_.path("elsewhere")}},
      {{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", dir_.path("home")}},
      {{"XDG_CONFIG_HOME", ""}, {"HOME", dir_.path("home")}},
  };
  for (const auto& env : environments) {
    const auto result = vandrel({"plan"}, env);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Source: " + dir_.path("card/DCIM") +
                                      "\n"
                                      "Target: " +
                                      dir_.path("albums") +
                                      "\n"
                                      "Geocoder: none\n"
                                      "Collision mode: fail\n"
                                      "Geohash precision: 7 | Segment gap: 30min\n"));
  }

  // Both origins mix in one run: target and precision come from the command line, the 30 minute
  // gap still from the file.
  const auto overridden = vandrel(
      {"plan", "--target", dir_.path("other"), "--geohash-precision", "4"}, environments[0]);
  ASSERT_EQ(overridden.exitCode, 0) << overridden.err;
  EXPECT_THAT(overridden.out, HasSubstr("Target: " + dir_.path("other") + "\n"));
  EXPECT_THAT(overridden.out, HasSubstr("Geohash precision: 4 | Segment gap: 30min\n"));
}

TEST_F(ConfigFileProgram, ABadValueFailsWithTheFileAndLine) {
  const auto path = dir_.path("xdg/vandrel/config.toml");
  testing::writeFile(path, settings("lang = \"fr\"\n"));
  const std::map<std::string, std::optional<std::string>> env = {
      {"XDG_CONFIG_HOME", dir_.path("xdg")}};

  const auto result = vandrel({"plan"}, env);
  EXPECT_EQ(result.exitCode, 1);
  // Nothing is printed to standard output and no albums folder appears: the fault ends the program
  // before it shows a plan.
  EXPECT_THAT(result.out, IsEmpty());
  EXPECT_THAT(result.err, StartsWith("Error: config file " + path +
                                     R"(, line 7: unsupported --lang "fr" (use de|en))"
                                     "\n"));
  EXPECT_FALSE(fs::exists(dir_.path("albums")));

  // Help needs no settings, so a bad file does not stand in its way; it
  // tells where the file is.
  const auto help = vandrel({"plan", "--help"}, env);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.err, IsEmpty());
  EXPECT_THAT(help.out, HasSubstr("$XDG_CONFIG_HOME/vandrel/config.toml, else "
                                  "~/.config/vandrel/config.toml"));
}

}  // namespace
}  // namespace vandrel::cli

// The user-visible contract of the vandrel binary: what it prints where, and
// its exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "testing/card_builder.h"
#include "testing/scratch_dir.h"

namespace vandrel::cli {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the built binary as a child process and compares its standard output, standard error and
// exit status with fixed expectations. Refusals go through two helpers: expectFailure demands the
// error line plus the usage that the command's own help prints, expectActionFailure demands the
// error line alone. Tables of cases feed these helpers, so a new refusal usually needs just one
// more row. The later tests build directories and photos in a scratch place and also check what
// the program left on the disk or kept out of its output.
ChildResult vandrel(const std::vector<std::string>& args) {
  return runChild(VANDREL_BINARY, args);
}

// The usage part of the help of the command that `synopsis` names
// ("vandrel plan [options]", or "vandrel [command] [options]" for the root).
std::string usageOf(const std::string& synopsis) {
  // The 8 skips "vandrel " with its space. In "vandrel plan [options]" the next space is at 12, so
  // 12 - 8 = 4 characters give "plan"; the root synopsis gives "[command]", which the bracket test
  // below turns into a plain --help.
  const std::string word = synopsis.substr(8, synopsis.find(' ', 8) - 8);
  const auto help = word.starts_with('[') ? vandrel({"--help"}) : vandrel({word, "--help"});
  // The description before the usage is cut off, because an error does not print it. If the help
  // has no usage part, find returns npos and substr throws, which fails the calling test.
  return help.out.substr(help.out.find("Usage:\n"));
}

// A wrong command line: "Error: <message>", then the usage of the command
// that refused it as its help shows it, and nothing else on standard error.
void expectFailure(const std::vector<std::string>& args, const std::string& message,
                   const std::string& synopsis) {
  const auto result = vandrel(args);
  // The callers loop over tables, so the message is attached to the failures below to show which
  // row broke.
  SCOPED_TRACE(message);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, IsEmpty());
  const std::string line = "Error: " + message + "\n";
  // This has to be an ASSERT: the substr below throws if standard error is shorter than the error
  // line. It leaves only this helper, so a table loop in the caller goes on with its next row.
  ASSERT_THAT(result.err, StartsWith(line + "Usage:\n  " + synopsis + "\n"));
  EXPECT_THAT(result.err, HasSubstr("\nOptions:\n"));
  // The rest of standard error must be a prefix of the help from "Usage:" on. The help may
  // continue after it, but any extra or different text in the error breaks the match.
  EXPECT_THAT(usageOf(synopsis), StartsWith(result.err.substr(line.size())));
}

// An action that failed on a right command line: the one line
// "Error: <message>" on standard error.
void expectActionFailure(const std::vector<std::string>& args, const std::string& message) {
  const auto result = vandrel(args);
  SCOPED_TRACE(message);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, IsEmpty());
  // Comparing the whole stream, not just its start, is what proves that no usage follows the error
  // line.
  EXPECT_EQ(result.err, "Error: " + message + "\n");
}

// A value given before the command is mostly answered with the usage of the command that runs, as
// with --lang before plan. A number too large for its setting is answered by the root when it
// stands before the command. Rows with several bad values pin the order of the checks, whatever
// the order of the arguments: --collision-mode is refused before --geocoder-url, and that before
// --copier.
TEST(Binary, RejectsBadSettingsWithTheirMessages) {
  const struct {
    std::vector<std::string> args;
    // Without "Error: " and the line end, which expectFailure adds. Control characters in a
    // refused value are expected escaped, so the raw string for "de\n" holds a backslash and an n.
    // The row with 4294967303 is 2^32 + 7: cut to 32 bits it would become 7, a valid precision, so
    // it catches a silent narrowing.
    std::string message;
    std::string synopsis;
  } cases[] = {
      {{"plan", "--lang", "EN"},
       R"(unsupported --lang "EN" (use de|en))",
       "vandrel plan [options]"},
      {{"apply", "--lang", "fr"},
       R"(unsupported --lang "fr" (use de|en))",
       "vandrel apply [options]"},
      {{"run", "--lang="}, R"(unsupported --lang "" (use de|en))", "vandrel run [options]"},
      {{"--lang", "de\n", "plan"},
       R"(unsupported --lang "de\n" (use de|en))",
       "vandrel plan [options]"},
      {{"plan", "--geohash-precision", "0"},
       "unsupported --geohash-precision 0 (use 1..12)",
       "vandrel plan [options]"},
      {{"plan", "--geohash-precision", "13"},
       "unsupported --geohash-precision 13 (use 1..12)",
       "vandrel plan [options]"},
      {{"plan", "--geohash-precision", "-3"},
       "unsupported --geohash-precision -3 (use 1..12)",
       "vandrel plan [options]"},
      {{"apply", "--transfers", "9"},
       "unsupported --transfers 9 (use 1..8)",
       "vandrel apply [options]"},
      {{"apply", "--transfers=0"},
       "unsupported --transfers 0 (use 1..8)",
       "vandrel apply [options]"},
      {{"apply", "--segment-gap-minutes=0"},
       "unsupported --segment-gap-minutes 0 (must be >= 1)",
       "vandrel apply [options]"},
      {{"plan", "--segment-gap-minutes", "-5"},
       "unsupported --segment-gap-minutes -5 (must be >= 1)",
       "vandrel plan [options]"},
      {{"run", "--collision-mode", "Suffix"},
       R"(unsupported --collision-mode "Suffix" (use suffix|ask|fail))",
       "vandrel run [options]"},
      {{"plan", "--geocoder-url", "ftp://example.org"},
       R"(unsupported --geocoder-url "ftp://example.org" (use an http or https address))",
       "vandrel plan [options]"},
      {{"plan", "--geocoder-url", "https://"},
       R"(unsupported --geocoder-url "https://" (use an http or https address))",
       "vandrel plan [options]"},
      {{"plan", "--geocoder-url", "http://127.0.0.1:8080/x#f"},
       R"(unsupported --geocoder-url "http://127.0.0.1:8080/x#f" (use an address without ? or #))",
       "vandrel plan [options]"},
      {{"apply", "--geocoder-url", "http://127.0.0.1/?a=b"},
       R"(unsupported --geocoder-url "http://127.0.0.1/?a=b" (use an address without ? or #))",
       "vandrel apply [options]"},
      // Whole numbers beyond what the setting holds are refused with its range.
      {{"plan", "--segment-gap-minutes", "99999999999999"},
       "unsupported --segment-gap-minutes 99999999999999 (use 1..2147483647)",
       "vandrel plan [options]"},
      {{"--segment-gap-minutes=-99999999999999999999", "apply"},
       "unsupported --segment-gap-minutes -99999999999999999999 (use 1..2147483647)",
       "vandrel [command] [options]"},
      {{"run", "--geohash-precision", "4294967303"},
       "unsupported --geohash-precision 4294967303 (use 1..12)",
       "vandrel run [options]"},
      {{"run", "--verify-by", "download"},
       R"(unsupported --verify-by "download" (use read-back|remote-hash))",
       "vandrel run [options]"},
      {{"apply", "--copier", "cp"},
       R"(unsupported --copier "cp" (use builtin|rclone))",
       "vandrel apply [options]"},
      {{"apply", "--copier", "Builtin", "--geocoder-url", "x"},
       R"(unsupported --geocoder-url "x" (use an http or https address))",
       "vandrel apply [options]"},
      // The first failing check in order wins.
      {{"plan", "--geocoder-url", "x", "--segment-gap-minutes", "0", "--lang", "xx"},
       R"(unsupported --lang "xx" (use de|en))",
       "vandrel plan [options]"},
      {{"plan", "--geocoder-url", "x", "--collision-mode", "x", "--geohash-precision", "99"},
       "unsupported --geohash-precision 99 (use 1..12)",
       "vandrel plan [options]"},
      {{"plan", "--geocoder-url", "x", "--collision-mode", "x", "--segment-gap-minutes", "0"},
       "unsupported --segment-gap-minutes 0 (must be >= 1)",
       "vandrel plan [options]"},
      {{"plan", "--geocoder-url", "x", "--collision-mode", "x"},
       R"(unsupported --collision-mode "x" (use suffix|ask|fail))",
       "vandrel plan [options]"},
      {{"bogus"}, R"(unknown command "bogus" for "vandrel")", "vandrel [command] [options]"},
      {{"help", "bogus"}, R"(unknown help topic "bogus")", "vandrel help [command] [options]"},
      {{"completion", "tcsh"},
       R"(unsupported shell "tcsh" (use bash|zsh|fish))",
       "vandrel completion bash|zsh|fish [options]"},
  };
  // Each row starts the binary twice, once for the refusal and once for the help it is compared
  // with.
  for (const auto& c : cases) expectFailure(c.args, c.message, c.synopsis);
}

// The wording of these errors is left open: a row fixes the argument that must be mentioned and
// the command whose usage follows. Changing the parser's phrasing therefore does not break the
// test.
TEST(Binary, ReportsParseErrorsInTheParsersWords) {
  const struct {
    std::vector<std::string> args;
    std::string offending;
    std::string synopsis;
  } cases[] = {
      {{"plan", "--bogus"}, "--bogus", "vandrel plan [options]"},
      {{"--bogus", "plan"}, "--bogus", "vandrel [command] [options]"},
      {{"apply", "--geohash-precision", "seven"}, "seven", "vandrel apply [options]"},
      {{"plan", "--yes"}, "--yes", "vandrel plan [options]"},  // --yes belongs to apply alone
      {{"plan", "-v"}, "-v", "vandrel plan [options]"},
  };
  for (const auto& c : cases) {
    const auto result = vandrel(c.args);
    SCOPED_TRACE(c.offending);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, IsEmpty());
    // Guards the cut below, which relies on the prefix being there.
    ASSERT_THAT(result.err, StartsWith("Error: "));
    // 7 is the length of "Error: ". For "Error: abc\n" the line end is at 10, and 10 - 7 = 3
    // characters give "abc".
    const auto message = result.err.substr(7, result.err.find('\n') - 7);
    EXPECT_THAT(message, HasSubstr(c.offending));
    // The same command line runs a second time with the message just read as the expected one,
    // which adds the checks on the usage and also requires the wording to be the same in both
    // runs.
    expectFailure(c.args, message, c.synopsis);
  }
}

TEST(Binary, PrintsItsVersion) {
  for (const std::string flag : {"-v", "--version"}) {
    const auto result = vandrel({flag});
    EXPECT_EQ(result.exitCode, 0);
    // VANDREL_VERSION must be a string literal macro, since it is joined with its neighbours at
    // compile time.
    EXPECT_EQ(result.out, "vandrel version " VANDREL_VERSION "\n");
    EXPECT_THAT(result.err, IsEmpty());
  }
}

TEST(Binary, WithoutACommandPrintsTheRootHelp) {
  const auto help = vandrel({});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.err, IsEmpty());
  EXPECT_THAT(help.out,
              StartsWith("Import photos/videos from DCIM into day-based album folders\n"));
  for (
      const auto* line : {
          "  vandrel [command] [options]\n",
          "  plan         Preview grouped day folders and file counts\n",
          "  apply        Copy files into day folders\n",
          "  run          Interactive end-to-end flow (preflight, decisions, execute)\n",
          R"(--source text               source directory (auto-detected when omitted) (default "/media/camera/DCIM/"))",
          R"(--target text               target directory (default "/mnt/data/assets/__albums/"))",
          R"(--lang text                 location language (de|en) (default "de"))",
          "--confirm                   ask for confirmation before executing apply\n",
          R"(--geocoder text             reverse geocoder provider (nominatim|offline|none) (default "offline"))",
          R"(--geocode-cache text        path to geocode cache json (default ".cache/geocode.json"))",
          "--geohash-precision int     geohash precision for clustering (1..12) (default 7)",
          "--segment-gap-minutes int   time gap in minutes that starts a new segment (default 90)",
          R"(--collision-mode text       filename collision handling: suffix|ask|fail (default "suffix"))",
          R"(--geocoder-url text         base address of the Nominatim service (default "https://nominatim.openstreetmap.org"))",
          R"(--copier text               file copier (builtin|rclone) (default "builtin"))",
          "-h, --help                      help for vandrel\n",
          "-v, --version                   version for vandrel\n",
      }) {
    // Each entry is searched for on its own, so neither the order of the lines nor additional
    // lines are checked. Entries ending in a line end also fix that nothing follows on that line.
    EXPECT_THAT(help.out, HasSubstr(line));
  }
  // The root lists options that commands share, while --yes is accepted by apply and refused by
  // plan.
  EXPECT_THAT(help.out, Not(HasSubstr("--yes")));
  // The three ways to ask for the root help must agree byte for byte.
  EXPECT_EQ(vandrel({"--help"}).out, help.out);
  EXPECT_EQ(vandrel({"help"}).out, help.out);
}

TEST(Binary, ExplainsEachCommand) {
  const auto apply = vandrel({"apply", "--help"});
  EXPECT_EQ(apply.exitCode, 0);
  EXPECT_THAT(apply.out,
              StartsWith("Copy files into day folders\n\nUsage:\n  vandrel apply [options]\n"));
  EXPECT_THAT(apply.out,
              HasSubstr("--yes                       run without confirmation prompt\n"));
  EXPECT_THAT(apply.out, HasSubstr("--collision-mode text"));
  EXPECT_THAT(apply.out, HasSubstr("-h, --help                      help for apply\n"));
  EXPECT_EQ(vandrel({"help", "apply"}).out, apply.out);

  // Without -h this language would end in exit status 1, so the 0 below shows that the help won.
  const auto plan = vandrel({"plan", "-h", "--lang", "xx"});  // help comes before validation
  EXPECT_EQ(plan.exitCode, 0);
  EXPECT_THAT(plan.out, HasSubstr("help for plan"));
  EXPECT_THAT(plan.out, Not(HasSubstr("--yes")));
}

// Albums inside the card would be planned again by the next run: plan and
// apply refuse such a target before reading the card or writing anything.
TEST(Binary, RefusesATargetInsideTheSourceBeforeReadingOrWriting) {
  testing::ScratchDir dir;
  fs::create_directories(dir.path("card/DCIM/100CANON"));
  // Gives the card a second path. The case using it has a source and a target whose texts share no
  // prefix although they lie in one tree, so comparing the strings alone would let it through. The
  // messages still quote the paths as they were typed, including a trailing slash.
  fs::create_directory_symlink(dir.path("card"), dir.path("card_link"));
  const std::string cache = dir.path("cache/geocode.json");
  const std::string card = dir.path("card/DCIM");
  const struct {
    std::string command, source, target, message;
  } cases[] = {
      {"plan", card, card + "/albums",
       "target \"" + card + "/albums\" is inside source \"" + card + "\""},
      {"apply", card + "/", card,
       "target \"" + card + "\" is the same directory as source \"" + card + "/\""},
      {"apply", dir.path("card_link/DCIM"), card + "/100CANON/albums",
       "target \"" + card + "/100CANON/albums\" is inside source \"" + dir.path("card_link/DCIM") +
           "\""},
      {"plan", "", dir.path("albums"), R"(unsupported --source "" (use a directory))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.target);
    const std::vector<std::string> args = {c.command,  "--source",        c.source,
                                           "--target", c.target,          "--geocoder",
                                           "none",     "--geocode-cache", cache};
    // An empty source is a wrong value; a target inside the source is what
    // the folders on the disk are.
    if (c.source.empty()) {
      expectFailure(args, c.message, "vandrel " + c.command + " [options]");
    } else {
      expectActionFailure(args, c.message + "; choose a target outside the source");
    }
    // The cache lies outside both source and target, so its absence shows that the refusal came
    // before planning, not merely before copying.
    EXPECT_FALSE(fs::exists(cache)) << "planning would have written the cache";
    EXPECT_FALSE(fs::exists(c.target + "/albums"));
  }
  // A regular file stands where the target directory should be. The stream is a temporary that
  // closes at the end of its statement, so the file is complete before the child starts.
  const std::string occupied = dir.path("albums.txt");
  { std::ofstream(occupied) << "x"; }
  expectActionFailure({"apply", "--source", card, "--target", occupied, "--geocoder", "none",
                       "--geocode-cache", cache},
                      "target \"" + occupied + "\" is not a directory");
}

// Names from the card (and a source named after the card's label) reach the
// terminal with their control characters escaped: they cannot clear the
// screen, set the window title or forge a line of the report or the log.
TEST(Binary, ShowsControlCharactersFromTheCardEscaped) {
  testing::ScratchDir dir;
  // ESC [2J is the terminal sequence that clears the screen.
  const std::string label = "CARD\x1b[2J";
  const std::string card = dir.path(label + "/DCIM");
  // ESC ]0; up to the BEL byte sets a window title, and the line end followed by "- " imitates an
  // entry of the report.
  const std::string hostile = "IMG\x1b]0;pwned\x07\n- forged.JPG";
  // A raw string, so these are the visible characters expected in the output: the BEL byte appears
  // as \a and the line end as \n.
  const std::string shown = R"(IMG\x1b]0;pwned\a\n- forged.JPG)";
  // The same name and capture time in two folders makes both photos compete for one name on one
  // day, which yields the "Days: 1 | Files: 2" and "count=2" expected below and puts the name into
  // the collision line too.
  for (const char* folder : {"/100CANON/", "/101CANON/"}) {
    ASSERT_TRUE(
        testing::writeJpeg(card + folder + hostile, {.dateTimeOriginal = "2024:06:01 09:12:00"}));
  }
  // A link with the hostile name brings it into the "skipped" line as well. It is not counted
  // among the two files.
  fs::create_symlink("/", card + "/" + hostile + ".mov");

  // Calls runChild directly because the helper takes no environment. NO_COLOR switches off the
  // program's own escape sequences, so an escape byte in the output could only come from a name.
  const auto plan = runChild(VANDREL_BINARY,
                             {"plan", "--source", card, "--target", dir.path("albums"),
                              "--geocoder", "none", "--geocode-cache", ""},
                             {{"NO_COLOR", "1"}});
  ASSERT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_THAT(plan.out, Not(HasSubstr("\x1b"))) << "no escape byte, no colour either";
  EXPECT_THAT(plan.out, Not(HasSubstr("\x07")));
  EXPECT_THAT(plan.out, HasSubstr("Source: " + dir.path(R"(CARD\x1b[2J/DCIM)") + "\n"));
  EXPECT_THAT(plan.out, HasSubstr("Days: 1 | Files: 2 |"));
  EXPECT_THAT(plan.out, HasSubstr("\n- skipped " + dir.path(R"(CARD\x1b[2J/DCIM/)") + shown +
                                  ".mov: symbolic link, not a regular file\n"));
  EXPECT_THAT(plan.out, HasSubstr(" file=" + shown + " count=2\n"));
  // An unescaped line end in the name would start a line of its own with exactly this text.
  EXPECT_THAT(plan.out, Not(HasSubstr("\n- forged")));

  // Nothing was created at this path, so the same name now travels through the error message on
  // standard error instead of the report.
  const std::string gone = dir.path(hostile);
  const std::string message = "lstat " + dir.path(shown) + ": no such file or directory";
  expectActionFailure({"plan", "--source", gone, "--target", dir.path("albums"), "--geocoder",
                       "none", "--geocode-cache", ""},
                      message);
}

TEST(Binary, WritesNothingWhenValidationFails) {
  // mkdtemp replaces the six X in place, so the string must be modifiable and end with them.
  std::string dir = (fs::temp_directory_path() / "vandrel-binary-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // With --yes no prompt can stop the run, which leaves the refused language as the reason that
  // nothing is written.
  const auto result = vandrel({"apply", "--yes", "--target", dir + "/albums", "--geocode-cache",
                               dir + "/cache/geocode.json", "--lang", "fr"});
  EXPECT_EQ(result.exitCode, 1);
  // Target and cache both lie below this directory, so its being empty covers both. As an EXPECT
  // it lets the removal below run even when it fails.
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vandrel::cli

// What the binary leaves on standard error when it does not succeed, by
// kind: a cancel says "Cancelled.", a failed action its one error line, and
// only a wrong command line adds the usage. Each exits with 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "apply_card.h"
#include "child_process.h"
#include "program_screen.h"

namespace vandrel::cli {
namespace {

using testing::PtyScreen;
using ::testing::StartsWith;

constexpr std::chrono::seconds kDeadline(60);

struct Ending {
  int exitCode = -1;
  std::string err;
};

Ending throughPipes(const std::vector<std::string>& args) {
  const ChildResult result = runChild(VANDREL_BINARY, args);
  return {result.exitCode, result.err};
}

// The wizard on a terminal, its standard error kept in a file, cancelled
// with ctrl+c on its first screen.
Ending cancelledWizard(const ApplyCard& card) {
  const std::string err = card.dir.path("err");
  std::string command = std::string("exec ") + VANDREL_BINARY + " run";
  for (const auto& arg : card.options()) command += " '" + arg + "'";
  PtyScreen screen(120, 40);
  screen.Start({"/bin/sh", "-c", command + " 2>'" + err + "'"});
  if (!screen.WaitForText("Keys: ", kDeadline)) {
    ADD_FAILURE() << "no picker in\n" << screen.Text();
    return {};
  }
  screen.Send("\x03");
  const int status = exitStatus(screen, kDeadline);
  expectRestored(screen);
  return {status, readFile(err)};
}

TEST(ExitLines, EachKindOfEndingHasItsShape) {
  ApplyCard card;
  const std::string missing = card.dir.path("gone/DCIM");
  const struct {
    std::string name;
    std::function<Ending()> run;
    std::string line;      // the first line of standard error
    std::string synopsis;  // of the usage that follows it, if any
  } cases[] = {
      {"cancel", [&] { return cancelledWizard(card); }, "Cancelled.", ""},
      {"no answer to --confirm",
       [&] {
         auto args = card.options();
         args.insert(args.begin(), {"apply", "--confirm"});
         return throughPipes(args);
       },
       "Error: EOF", ""},
      {"missing source",
       [&] {
         return throughPipes({"apply", "--yes", "--source", missing, "--target", card.target(),
                              "--geocoder", "none", "--geocode-cache", ""});
       },
       "Error: lstat " + missing + ": no such file or directory", ""},
      {"unknown option",
       [&] {
         return throughPipes({"apply", "--bogus"});
       },
       "Error: The following argument was not expected: --bogus", "vandrel apply [options]"},
      {"invalid value",
       [&] {
         return throughPipes({"plan", "--lang", "fr"});
       },
       R"(Error: unsupported --lang "fr" (use de|en))", "vandrel plan [options]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ending ending = c.run();
    EXPECT_EQ(ending.exitCode, 1);
    if (c.synopsis.empty()) {
      EXPECT_EQ(ending.err, c.line + "\n");
    } else {
      EXPECT_THAT(ending.err, StartsWith(c.line + "\nUsage:\n  " + c.synopsis + "\n"));
      // The usage is the last part: no other error and no repeated line.
      EXPECT_EQ(ending.err.find("Error:", 1), std::string::npos) << ending.err;
      EXPECT_EQ(ending.err.find(c.line.substr(7), c.line.size()), std::string::npos) << ending.err;
    }
  }
  card.expectCopied({});
}

}  // namespace
}  // namespace vandrel::cli

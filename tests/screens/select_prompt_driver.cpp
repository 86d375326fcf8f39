// The wizard's select prompt as a program, for the pseudo-terminal tests and
// for trying the screen by hand. Usage:
//   select_prompt_driver wizard [N]   the collision step beside a left text,
//                                     with N extra summary lines
//   select_prompt_driver single [N]   one pane, one "confirm" option
//   select_prompt_driver none         one pane without options
// Prints "value: <value>" after the prompt, or "error: <text>" on standard
// error with exit status 1.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "screens/select_prompt.h"

namespace {

using vandrel::screens::SelectOption;

const char* kLeft =
    "Step 1 - Source Directory\n"
    "/media/card/DCIM\n"
    "\n"
    "Stats: entries=2 | files(recursive)=12 | size(recursive)=36.00 MiB\n"
    "\n"
    "Step 2 - Target Directory\n"
    "/albums\n"
    "\n"
    "Collision mode: ask\n"
    "\n"
    "Create Preview\n"
    "- 2024-06-01_zermatt/2024-06-01_0912-1347_zermatt (12 files)";

std::string summary(int extraLines) {
  std::string text =
      "Detected 2 filename collisions.\nChoose how duplicates should be handled in this run.";
  for (int i = 1; i <= extraLines; ++i) text += "\nsummary line " + std::to_string(i);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "wizard";
  const int extra = argc > 2 ? std::atoi(argv[2]) : 0;
  vandrel::Result<std::string> value;
  if (mode == "wizard") {
    value = vandrel::screens::RunWizardSelectPrompt(
        "Step 3 - Collision Mode", "", kLeft, summary(extra),
        {{"Confirm (Suffix Recommended)", "Keep all files by appending _2, _3, ...", "suffix"},
         {"Confirm (Fail)", "Abort run when duplicate basename occurs", "fail"}});
  } else if (mode == "single") {
    value = vandrel::screens::RunWizardSelectPrompt("Step 4 - Execute Import",
                                                    "Confirm and start copy/verify workflow", "",
                                                    summary(extra), {{"Confirm", "", "start"}});
  } else {
    value = vandrel::screens::RunWizardSelectPrompt("Nothing to do", "", "", "", {});
  }
  if (!value) {
    std::fprintf(stderr, "error: %s\n", value.error().text().c_str());
    return 1;
  }
  std::printf("value: %s\n", value->c_str());
  return 0;
}

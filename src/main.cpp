#include <csignal>

#include "base/termination.h"
#include "cli/root.h"

int main(int argc, char** argv) {
  // A reader that closes our output early (`vandrel plan | head`) must not
  // kill the program in the middle of its work.
  std::signal(SIGPIPE, SIG_IGN);
  const auto status = vandrel::cli::Execute(argc, argv);
  // A copy stopped by SIGINT, SIGTERM or SIGHUP has cleaned up; the program
  // now ends by that signal, as its parent expects.
  vandrel::EndByCaughtTermination();
  return status ? 0 : 1;
}

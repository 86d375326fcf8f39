#include <chrono>
#include <csignal>
#include <iostream>

#include "base/local_time.h"
#include "base/quote.h"
#include "base/termination.h"
#include "cli/root.h"

int main(int argc, char** argv) {
  // A reader that closes our output early (`vandrel plan | head`) must not
  // kill the program in the middle of its work.
  std::signal(SIGPIPE, SIG_IGN);
  const auto status = vandrel::cli::Execute(argc, argv);
  if (!status) {
    // The command line has shown the error with its usage; the log line adds
    // when it happened.
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    std::cerr << vandrel::localLogStamp(now) << ' '
              << vandrel::escapeControlsByLine(status.error().text()) << std::endl;
  }
  // A copy stopped by SIGINT, SIGTERM or SIGHUP has cleaned up; the program
  // now ends by that signal, as its parent expects.
  vandrel::EndByCaughtTermination();
  return status ? 0 : 1;
}

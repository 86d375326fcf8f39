/*
 * The handler writes each signal's number as one byte to a process-wide pipe, and Take drains it
 * in the normal flow of the program. The pipe is opened once and outlives every watch, while the
 * saved dispositions belong to one watch.
 */
#include "tui/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vandrel::tui {
namespace {

constexpr int kSignals[5] = {SIGWINCH, SIGTSTP, SIGTERM, SIGHUP, SIGINT};

int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int signal) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  (void)!write(g_pipe[1], &byte, 1);
  errno = saved;
}

void openPipeOnce() {
  if (g_pipe[0] >= 0) return;
  // Non-blocking matters at both ends: a full pipe cannot hang the handler, and Take stops when
  // the pipe is empty.
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace

bool IsTermination(int signal) {
  return signal == SIGTERM || signal == SIGHUP || signal == SIGINT;
}

SignalWatch::SignalWatch() {
  openPipeOnce();
  Take();  // forget signals of an earlier program
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 5; ++i) sigaction(kSignals[i], &action, &saved_[i]);
}

SignalWatch::~SignalWatch() {
  RestoreDefaults();
}

void SignalWatch::RestoreDefaults() {
  if (restored_) return;
  for (int i = 0; i < 5; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  restored_ = true;
}

int SignalWatch::fd() const {
  return g_pipe[0];
}

std::vector<int> SignalWatch::Take() {
  std::vector<int> signals;
  unsigned char buf[64];
  ssize_t n;
  while ((n = read(g_pipe[0], buf, sizeof buf)) > 0) signals.insert(signals.end(), buf, buf + n);
  return signals;
}

}  // namespace vandrel::tui

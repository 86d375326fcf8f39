#include "base/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vandrel {
namespace {

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_caught{0};
// Wakes the relay: a byte per signal, and one when the watch ends.
int g_wake[2] = {-1, -1};

extern "C" void onTermination(int signal) {
  const int saved = errno;
  int none = 0;
  g_caught.compare_exchange_strong(none, signal);
  const char byte = 1;
  (void)!::write(g_wake[1], &byte, 1);
  errno = saved;
}

void openWakePipeOnce() {
  if (g_wake[0] >= 0) return;
  if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
}

void drainWakePipe() {
  char buf[64];
  while (::read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace

TerminationWatch::TerminationWatch(std::stop_source source) : source_(std::move(source)) {
  openWakePipeOnce();
  if (g_wake[0] < 0) return;  // without a way to wake the relay, signals keep their usual course
  drainWakePipe();
  relay_ = std::jthread([this](std::stop_token stop) { relay(std::move(stop)); });
  struct sigaction action {};
  action.sa_handler = onTermination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    ::sigaction(kSignals[i], nullptr, &saved_[i]);
    // A signal ignored from the start stays ignored (nohup, a background
    // job of a shell without job control).
    if (saved_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
}

TerminationWatch::~TerminationWatch() {
  if (!relay_.joinable()) return;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
  relay_.request_stop();
  const char byte = 0;
  (void)!::write(g_wake[1], &byte, 1);
}

// The handler may not touch the stop source (its callbacks take locks), so
// this thread does it on the handler's behalf.
void TerminationWatch::relay(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd wake{g_wake[0], POLLIN, 0};
    if (::poll(&wake, 1, -1) < 0 && errno != EINTR) return;
    drainWakePipe();
    if (g_caught.load() != 0) source_.request_stop();
  }
}

int CaughtTermination() {
  return g_caught.load();
}

void EndByCaughtTermination() {
  const int signal = g_caught.load();
  if (signal == 0) return;
  std::fflush(nullptr);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);  // only if the signal did not end the process
}

}  // namespace vandrel

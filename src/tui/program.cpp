#include "tui/program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/sys_error.h"
#include "tui/keys.h"
#include "tui/renderer.h"
#include "tui/signals.h"

namespace vandrel::tui {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::milliseconds(16);

// The one door into the loop from other threads: finished commands post
// their message here and wake the loop through a pipe.
class Inbox {
 public:
  Inbox() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  ~Inbox() {
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  bool ok() const { return wake_[0] >= 0; }
  int fd() const { return wake_[0]; }

  void Post(Msg msg) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    msgs_.push_back(std::move(msg));
    const char byte = 1;
    (void)!write(wake_[1], &byte, 1);
  }

  std::deque<Msg> TakeAll() {
    char buf[256];
    while (read(wake_[0], buf, sizeof buf) > 0) {
    }
    std::lock_guard lock(mutex_);
    return std::exchange(msgs_, {});
  }

  // Messages of commands that finish after the program are dropped.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    msgs_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<Msg> msgs_;
  bool closed_ = false;
  int wake_[2] = {-1, -1};
};

std::string signalText(int signal) {
  const char* name = sigabbrev_np(signal);
  return name ? std::string("SIG") + name : std::to_string(signal);
}

// The stoppable commands still running on their workers. A screen that
// ends stops them and waits a while for them: a worker that outlived the
// program's return would touch what the program's end has already torn
// down. The others may wait for what only the caller ends, after the
// return (the copy's next event), so they are not waited for.
class RunningWorkers {
 public:
  void started() {
    std::lock_guard lock(mu_);
    ++running_;
  }
  void finished() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }
  void waitUntilIdle(std::chrono::milliseconds atMost) {
    std::unique_lock lock(mu_);
    idle_.wait_for(lock, atMost, [this] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
};

// How long an ended screen waits for its stopped workers.
constexpr std::chrono::seconds kWorkerGrace{5};

class Loop {
 public:
  Loop(detail::Driver& driver, Terminal& term, SignalWatch& signals, ScreenMode mode)
      : driver_(driver),
        term_(term),
        signals_(signals),
        renderer_(mode),
        inbox_(std::make_shared<Inbox>()) {}

  ~Loop() {
    stop_.request_stop();
    inbox_->Close();
    workers_->waitUntilIdle(kWorkerGrace);
  }

  // Runs until Quit, a terminal failure, or a terminating signal (then
  // `fatalSignal` is set).
  Status Run() {
    if (!inbox_->ok()) return fail(sysError("create wake-up pipe", errno));
    if (Status s = dispatch(driver_.Init()); !s) return s;
    sendSize();
    while (true) {
      if (Status s = processPending(); !s) return s;
      if (quit_ || fatalSignal) break;
      if (Status s = drawIfDue(); !s) return s;
      if (Status s = waitForInput(); !s) return s;
    }
    if (Status s = draw(); !s) return s;
    return term_.Write(renderer_.Finish());
  }

  int fatalSignal = 0;

 private:
  Status dispatch(const Cmd& cmd) {
    switch (cmd.kind()) {
      case Cmd::Kind::None:
        return {};
      case Cmd::Kind::Quit:
        quit_ = true;
        return {};
      case Cmd::Kind::Batch:
        for (const Cmd& inner : cmd.batch()) {
          if (Status s = dispatch(inner); !s) return s;
        }
        return {};
      case Cmd::Kind::Run:
        return startWorker(cmd);
    }
    return {};
  }

  Status startWorker(const Cmd& cmd) {
    try {
      const bool waited = cmd.heedsStop();
      if (waited) workers_->started();
      std::thread([cmd, waited, inbox = inbox_, workers = workers_, token = stop_.get_token()] {
        Msg msg = cmd.run(token);
        if (!msg.empty()) inbox->Post(std::move(msg));
        if (waited) workers->finished();
      }).detach();
    } catch (const std::system_error& e) {
      if (cmd.heedsStop()) workers_->finished();
      return fail(std::string("start command: ") + e.what());
    }
    return {};
  }

  Status processPending() {
    for (Msg& msg : inbox_->TakeAll()) pending_.push_back(std::move(msg));
    while (!pending_.empty() && !quit_) {
      Msg msg = std::move(pending_.front());
      pending_.pop_front();
      if (Status s = dispatch(driver_.Update(msg)); !s) return s;
      dirty_ = true;
    }
    return {};
  }

  void sendSize() {
    if (auto size = term_.Size()) {
      renderer_.Resize(size->width, size->height);
      pending_.push_back(*size);
    }
  }

  Status drawIfDue() {
    if (!dirty_ || Clock::now() < lastFrame_ + kFrameInterval) return {};
    return draw();
  }

  Status draw() {
    dirty_ = false;
    lastFrame_ = Clock::now();
    return term_.Write(renderer_.Frame(driver_.View()));
  }

  int pollTimeout() const {
    if (!dirty_) return -1;
    const auto left = lastFrame_ + kFrameInterval - Clock::now();
    return static_cast<int>(
        std::max<long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
  }

  Status waitForInput() {
    pollfd fds[3] = {
        {term_.inputFd(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}, {inbox_->fd(), POLLIN, 0}};
    if (poll(fds, 3, pollTimeout()) < 0) {
      if (errno == EINTR) return {};
      return fail(sysError("wait for terminal input", errno));
    }
    if (fds[1].revents & POLLIN) handleSignals();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return readKeys();
    return {};
  }

  Status readKeys() {
    char buf[4096];
    const ssize_t n = read(term_.inputFd(), buf, sizeof buf);
    if (n == 0) return fail("read terminal input: end of input");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return {};
      return fail(sysError("read terminal input", errno));
    }
    for (KeyMsg& key : DecodeKeys(std::string_view(buf, static_cast<std::size_t>(n)))) {
      // Raw mode turns ctrl+z into a key; it still means "stop the job".
      if (key.name == "ctrl+z") {
        suspend();
      } else {
        pending_.push_back(std::move(key));
      }
    }
    return {};
  }

  void handleSignals() {
    for (int signal : signals_.Take()) {
      if (IsTermination(signal)) {
        fatalSignal = signal;
        return;
      }
      if (signal == SIGTSTP) suspend();
      if (signal == SIGWINCH) sendSize();
    }
  }

  // ctrl+z: hand the terminal back, stop, and take it again on fg.
  void suspend() {
    (void)term_.Write(renderer_.Finish());
    term_.Release();
    raise(SIGSTOP);
    term_.Reclaim();
    renderer_.Invalidate();
    sendSize();
    dirty_ = true;
  }

  detail::Driver& driver_;
  Terminal& term_;
  SignalWatch& signals_;
  Renderer renderer_;
  std::shared_ptr<Inbox> inbox_;
  std::stop_source stop_;
  std::shared_ptr<RunningWorkers> workers_ = std::make_shared<RunningWorkers>();
  std::deque<Msg> pending_;
  bool quit_ = false;
  bool dirty_ = true;
  Clock::time_point lastFrame_{};
};

}  // namespace

Status Program::runLoop(detail::Driver& driver) {
  SignalWatch signals;
  auto term = Terminal::Open(io_, mode_);
  if (!term) return std::unexpected(term.error());
  int fatalSignal = 0;
  Status status;
  {
    Loop loop(driver, **term, signals, mode_);
    status = loop.Run();
    fatalSignal = loop.fatalSignal;
  }
  term->reset();
  signals.RestoreDefaults();
  if (fatalSignal != 0) {
    raise(fatalSignal);
    return fail("program ended by " + signalText(fatalSignal));
  }
  return status;
}

}  // namespace vandrel::tui

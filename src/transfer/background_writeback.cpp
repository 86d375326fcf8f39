/*
 * Queues file ranges for one worker thread, started on first use, which asks the kernel to begin
 * writing them in order. One condition variable serves both directions: it wakes the worker for
 * work or a stop, and wait() when a range is done.
 */
#include "transfer/background_writeback.h"

#include <fcntl.h>

#include <system_error>

namespace vandrel::transfer {
namespace {

void startNow(int fd, std::int64_t from, std::int64_t length) {
  ::sync_file_range(fd, from, length, SYNC_FILE_RANGE_WRITE);
}

}  // namespace

BackgroundWriteback::~BackgroundWriteback() {
  wait();
  {
    // Under the lock, or the thread could miss the stop between looking
    // for work and waiting for it.
    std::lock_guard lock(mu_);
    thread_.request_stop();
  }
  // thread_ is the last member, so it is joined before the mutex and queue it uses are destroyed.
  changed_.notify_all();
}

void BackgroundWriteback::start(int fd, std::int64_t from, std::int64_t length) {
  if (!runThread()) {
    startNow(fd, from, length);
    return;
  }
  {
    std::lock_guard lock(mu_);
    queued_.push_back({fd, from, length});
  }
  changed_.notify_all();
}

void BackgroundWriteback::wait() {
  std::unique_lock lock(mu_);
  // An empty queue is not enough: the range last taken may still be in its system call on the fd.
  changed_.wait(lock, [this] { return queued_.empty() && !starting_; });
}

bool BackgroundWriteback::runThread() {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::jthread([this](std::stop_token stop) { startQueued(stop); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void BackgroundWriteback::startQueued(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  while (true) {
    changed_.wait(lock, [&] { return !queued_.empty() || stop.stop_requested(); });
    // Reached with an empty queue only on a stop, so ranges still queued are started first.
    if (queued_.empty()) return;
    const Range range = queued_.front();
    queued_.pop_front();
    starting_ = true;
    // The call may block; unlocked, start() can go on queueing meanwhile.
    lock.unlock();
    startNow(range.fd, range.from, range.length);
    lock.lock();
    starting_ = false;
    changed_.notify_all();
  }
}

}  // namespace vandrel::transfer

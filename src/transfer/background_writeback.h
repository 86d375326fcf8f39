#pragma once
// Starting the writeback of a copy's written ranges on a thread of its own.
// Asked to start writing, the kernel may hold the caller while it queues
// the writes; a copy held there stops reading its card, and the card's
// reads and the copy's writes then take turns instead of overlapping.
//
//   BackgroundWriteback writeback;
//   writeback.start(fd, from, length);  // returns at once
//   ...
//   writeback.wait();  // before fd is closed

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace vandrel::transfer {

class BackgroundWriteback {
 public:
  BackgroundWriteback() = default;
  ~BackgroundWriteback();
  BackgroundWriteback(const BackgroundWriteback&) = delete;
  BackgroundWriteback& operator=(const BackgroundWriteback&) = delete;

  // Has the disk start storing `length` bytes of `fd` from `from` on,
  // without waiting for it: a hint, whose failure the flush at the end of
  // the run reports. Where no thread can be started, starts it here.
  void start(int fd, std::int64_t from, std::int64_t length);
  // Returns once every start asked for was made: `fd` may then be closed.
  void wait();

 private:
  struct Range {
    int fd;
    std::int64_t from;
    std::int64_t length;
  };
  void startQueued(const std::stop_token& stop);
  bool runThread();

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Range> queued_;
  bool starting_ = false;  // the thread took a range from the queue
  std::jthread thread_;
};

}  // namespace vandrel::transfer

#pragma once
// A bounded multi-producer queue that can be closed. A send waits for room
// but gives way to a stop token; a receive waits for an item or the close.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vandrel {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Waits for room. Returns false, without queuing, when the token is
  // cancelled first or the queue is closed.
  bool send(T item, const std::stop_token& token = {}) {
    std::unique_lock lock(mutex_);
    if (!roomOrStop_.wait(lock, token, [&] { return closed_ || items_.size() < capacity_; })) {
      return false;
    }
    if (closed_) return false;
    items_.push_back(std::move(item));
    ready_.notify_one();
    return true;
  }

  // Waits for an item. Returns nothing once the queue is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return takeLocked();
  }

  // Takes an item if one is there, without waiting.
  std::optional<T> tryReceive() {
    std::lock_guard lock(mutex_);
    return takeLocked();
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
    roomOrStop_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> takeLocked() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    roomOrStop_.notify_one();
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable_any roomOrStop_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vandrel

/*
 * Checks a bounded queue, partly across two threads: delivery in order, its end after close, and
 * sends that are refused.
 */
#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace vandrel {
namespace {

TEST(BoundedQueue, DeliversInOrderThenEndsAfterClose) {
  BoundedQueue<int> q(2);
  std::jthread producer([&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(q.send(i));
    q.close();
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(q.receive(), i);
  EXPECT_EQ(q.receive(), std::nullopt);
}

TEST(BoundedQueue, FullSendGivesWayToStop) {
  BoundedQueue<int> q(1);
  ASSERT_TRUE(q.send(1));
  std::stop_source stop;
  std::jthread canceller([&] { stop.request_stop(); });
  // The single slot is taken and nothing receives, so only the stop request can end this wait; the
  // refused 2 must leave no trace.
  EXPECT_FALSE(q.send(2, stop.get_token()));
  EXPECT_EQ(q.tryReceive(), 1);
  EXPECT_EQ(q.tryReceive(), std::nullopt);
}

TEST(BoundedQueue, SendAfterCloseIsRefused) {
  BoundedQueue<int> q(4);
  q.close();
  EXPECT_FALSE(q.send(1));
  EXPECT_TRUE(q.closed());
}

}  // namespace
}  // namespace vandrel

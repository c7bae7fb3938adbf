/*
 * Checks a bounded channel from both ends: what a full, empty, timed-out or closed channel
 * answers, and which events wake a blocked thread. Senders can be copied, and the channel ends for
 * the receiver when the last copy is gone or one of them calls close. Tests drop an end by moving
 * it into a local of a small block.
 */
#include "base/bounded_channel.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace murmurscope::base {
namespace {

using namespace std::chrono_literals;

TEST(BoundedChannel, TrySendFailsWhenFullAndKeepsTheValue) {
  auto [tx, rx] = make_channel<std::unique_ptr<int>>(1);
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)));
  auto second = std::make_unique<int>(2);
  auto sent = tx.try_send(std::move(second));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), ChannelError::Full);
  ASSERT_NE(second, nullptr);  // a failed send does not take the value
  EXPECT_EQ(*second, 2);
}

// With the only sender gone, the queued 1 and 2 still arrive in order. After that even try_recv
// answers Closed rather than Empty.
TEST(BoundedChannel, ReceiverDrainsQueuedValuesBeforeSeeingTheEnd) {
  auto [tx, rx] = make_channel<int>(4);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  { auto dropped = std::move(tx); }
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_EQ(rx.recv().value(), 2);
  EXPECT_EQ(rx.recv().error(), ChannelError::Closed);
  EXPECT_EQ(rx.try_recv().error(), ChannelError::Closed);
}

TEST(BoundedChannel, DroppedReceiverWakesABlockedSender) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<bool> failed{false};
  // The channel already holds its one value, so this send has to wait. The sleep below gives it
  // time to block; should it start late, it fails all the same because the receiver is gone.
  std::thread sender([&, tx = tx]() mutable { failed = !tx.send(2).has_value(); });
  std::this_thread::sleep_for(20ms);
  { auto gone = std::move(rx); }
  sender.join();
  EXPECT_TRUE(failed);
  // Closed takes precedence over Full, though nobody took the queued value.
  EXPECT_EQ(tx.try_send(3).error(), ChannelError::Closed);
}

TEST(BoundedChannel, CloseWakesABlockedReceiver) {
  auto [tx, rx] = make_channel<int>(1);
  // Closing through a copy ends the channel for everyone, even while the original sender is alive.
  std::thread closer([tx = tx]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.close();
  });
  EXPECT_EQ(rx.recv().error(), ChannelError::Closed);
  closer.join();
}

TEST(BoundedChannel, TimedOperationsTimeOut) {
  auto [tx, rx] = make_channel<int>(1);
  EXPECT_EQ(rx.recv_for(5ms).error(), ChannelError::Timeout);
  ASSERT_TRUE(tx.send(1));
  EXPECT_EQ(tx.send_for(2, 5ms).error(), ChannelError::Timeout);
  // The timed-out 2 was never queued: 1 comes out, then the channel is empty but still open.
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().error(), ChannelError::Empty);
}

// A receiver that takes values in batches sleeps through the sends before the last of a batch,
// and a count above the capacity is the capacity (a full channel takes no more).
TEST(BoundedChannel, WaitForCountWakesAtThatCountOrTheEnd) {
  auto [tx, rx] = make_channel<int>(4);
  ASSERT_TRUE(tx.send(1));
  EXPECT_EQ(rx.wait_for_count(3, 5ms), 1u) << "times out with what there is";
  std::atomic<std::size_t> seen{0};
  // One value is queued already, so the sends of 2 and 3 bring the count to the three it waits
  // for.
  std::thread batch([&rx = rx, &seen] { seen = rx.wait_for_count(3, 10s); });
  ASSERT_TRUE(tx.send(2));
  ASSERT_TRUE(tx.send(3));
  batch.join();
  EXPECT_EQ(seen, 3u);
  ASSERT_TRUE(tx.send(4));
  EXPECT_EQ(rx.wait_for_count(10, 10s), 4u);
  std::thread ending([&rx = rx, &seen] { seen = rx.wait_for_count(10, 10s); });
  tx.close();
  ending.join();
  EXPECT_EQ(seen, 4u) << "a closed channel wakes it with what is queued";
  EXPECT_EQ(rx.recv().value(), 1) << "waiting takes none";
}

TEST(BoundedChannel, ManyProducersLoseNothing) {
  auto [tx, rx] = make_channel<int>(8);
  constexpr int kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    // Each producer owns a copy of the sender. The original is dropped after the loop, or the
    // receiving loop below would never see the end.
    producers.emplace_back([tx = tx] mutable {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send(1));
    });
  }
  { auto last = std::move(tx); }
  long total = 0;
  while (auto value = rx.recv()) total += *value;
  // Joining before draining would deadlock, as producers block once 8 values are queued. Every
  // value is 1, so the sum of 8000 counts the deliveries.
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(total, 4 * kPerProducer);
}

}  // namespace
}  // namespace murmurscope::base

/*
 * Checks a doorbell that remembers rings until a wait takes them, so a ring is not lost when it
 * comes before the wait. A wait may ask for several rings, and wake ends it whatever number it
 * asked for.
 */
#include "base/doorbell.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace murmurscope::base {
namespace {

using namespace std::chrono_literals;

TEST(Doorbell, ARingBeforeTheWaitIsKeptOnceAndAnUnrungWaitTimesOut) {
  Doorbell bell;
  EXPECT_FALSE(bell.take());
  EXPECT_FALSE(bell.wait_for(0ms));
  bell.ring();
  bell.ring();  // rings while nobody waits are all taken by one wait
  EXPECT_TRUE(bell.wait_for(10s)) << "a ring that came first is not lost";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(bell.wait_for(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Doorbell, ARingFromAnotherThreadWakesTheWaiterEveryTime) {
  Doorbell bell;
  std::atomic<int> woken{0};
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (!stop) {
      if (bell.wait_for(10s)) ++woken;
    }
  });
  // Each round waits until its ring is counted before ringing again; two quick rings could be
  // taken by one wait and leave the count short.
  for (int round = 1; round <= 200; ++round) {
    bell.ring();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (woken < round && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(woken, round) << "ring " << round << " was lost";
  }
  // Set before the ring, so the woken thread sees it and leaves instead of waiting another 10
  // seconds.
  stop = true;
  bell.ring();
  waiter.join();
}

TEST(Doorbell, AWaiterForTwoRingsSleepsThroughOneAndAWakeEndsAnyWait) {
  Doorbell bell;
  bell.ring();
  EXPECT_FALSE(bell.wait_for(20ms, 2)) << "one ring is not two";
  bell.ring();
  EXPECT_TRUE(bell.wait_for(0ms, 2)) << "the first ring stayed pending";

  std::atomic<int> woken{0};
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (!stop) {
      if (bell.wait_for(10s, 2)) ++woken;
    }
  });
  for (int round = 1; round <= 100; ++round) {
    bell.ring();
    bell.ring();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (woken < round && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(woken, round) << "the second ring of round " << round << " was lost";
  }
  // The count goes from 100 to 101, so a wait ended by wake returns true like one that got its
  // rings.
  bell.wake();  // one call, while it waits for two rings
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (woken < 101 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(woken, 101);
  stop = true;
  // A single ring would not end a wait for two, so the shutdown uses wake.
  bell.wake();
  waiter.join();
}

}  // namespace
}  // namespace murmurscope::base

/*
 * Tests the ring that carries float samples from one producer end to one consumer end. Both ends
 * come from make_sample_ring, count what is held and can tell whether the other end still exists.
 * The last test uses the ends from two threads, the others from one.
 */
#include "platform/audio/audio_processor/sample_ring.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace murmurscope::platform::audio::audio_processor {
namespace {

TEST(SampleRing, EachEndSeesTheOtherOneGo) {
  auto ends = make_sample_ring(8);
  EXPECT_TRUE(ends.producer.consumer_alive());
  EXPECT_TRUE(ends.consumer.producer_alive());
  {
    // Moving an end keeps it alive under its new owner. Only the destruction of that owner at the
    // end of the scope tells the producer that the reader is gone.
    auto moved = std::move(ends.consumer);
    EXPECT_TRUE(ends.producer.consumer_alive());
  }
  EXPECT_FALSE(ends.producer.consumer_alive());

  auto other = make_sample_ring(8);
  // Assigning an empty producer releases the old one, which counts as gone just like destruction.
  other.producer = SampleRingProducer();
  EXPECT_FALSE(other.consumer.producer_alive());
}

TEST(SampleRing, PushesWhatFitsAndPopsInOrder) {
  auto [producer, consumer] = make_sample_ring(5);
  const std::vector<float> input{1, 2, 3, 4, 5, 6, 7};
  // A push takes what fits and returns the count: 5 of the 7 samples here, the last two being left
  // to the caller.
  EXPECT_EQ(producer.push(input), 5u);
  EXPECT_EQ(producer.room(), 0u);
  EXPECT_EQ(producer.occupancy(), 5u);
  EXPECT_EQ(consumer.occupancy(), 5u);
  std::vector<float> out(3);
  EXPECT_EQ(consumer.pop(out), 3u);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
  // Asking for 10 drops just the 2 samples still held, and the full room of 5 is back.
  EXPECT_EQ(consumer.discard(10), 2u);
  EXPECT_EQ(producer.room(), 5u);
}

TEST(SampleRing, CarriesSamplesBetweenTwoThreadsInOrder) {
  // The capacity 97 is no multiple of the write block of 13 or the read block of 31, so blocks
  // cross the ring's end at changing places. Values up to 200000 are exact as float, so a lost or
  // swapped sample shows.
  auto [producer, consumer] = make_sample_ring(97);
  constexpr int kCount = 200000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::jthread writer([&producer, deadline] {
    std::vector<float> block(13);
    int next = 0;
    while (next < kCount) {
      const int n = std::min<int>(13, kCount - next);
      for (int i = 0; i < n; ++i) block[i] = static_cast<float>(next + i);
      std::size_t done = 0;
      // A push may take part of a block, so the rest is offered again from done. Past the deadline
      // the block is given up, which lets the thread end instead of hanging the test.
      while (done < static_cast<std::size_t>(n) && std::chrono::steady_clock::now() < deadline) {
        done += producer.push(std::span<const float>(block.data() + done, n - done));
      }
      next += n;
    }
  });
  std::vector<float> out(31);
  int expected = 0;
  while (expected < kCount && std::chrono::steady_clock::now() < deadline) {
    const std::size_t got = consumer.pop(out);
    for (std::size_t i = 0; i < got; ++i) EXPECT_EQ(out[i], static_cast<float>(expected++));
  }
  EXPECT_EQ(expected, kCount);
}

}  // namespace
}  // namespace murmurscope::platform::audio::audio_processor

/*
 * Checks how audio blocks are handed to several receivers and how levels are derived from them,
 * using real channels, threads and short real-time waits. The first test calls broadcast_batch
 * directly, the second runs the whole echo thread on sample rings, and the third feeds the level
 * emitter at a source's pace. Channel capacities decide which receiver stalls, and captured log
 * lines show that a stall is reported once rather than per block.
 */
#include "transcriber/echo_fanout.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/outcome_thread.h"
#include "support/log_capture/log_capture.h"
#include "transcriber/level_emitter.h"

namespace murmurscope::transcriber {
namespace {

using namespace std::chrono_literals;

// All samples are equal, so a received block can be identified by its first sample, and its mean,
// RMS and peak agree for a positive value.
AudioBlock block_of(float value, std::size_t samples = 1) {
  return std::make_shared<const std::vector<float>>(samples, value);
}

TEST(BroadcastBatch, AStalledSubscriberLosesOnlyItsOwnBlocksAndIsNoLongerWaitedFor) {
  test_support::LogCapture logs;
  // Capacity 1 makes this subscriber stall on the second block, while the 16 slots of "live" hold
  // all six blocks of the test without being read.
  auto [stuck_sender, stuck] = base::make_channel<AudioBlock>(1);
  auto [gone_sender, gone] = base::make_channel<AudioBlock>(4);
  auto [live_sender, live] = base::make_channel<AudioBlock>(16);
  SubscriberList list;
  list.emplace_back("stuck", std::move(stuck_sender));
  list.emplace_back("gone", std::move(gone_sender));
  list.emplace_back("live", std::move(live_sender));
  { base::Receiver<AudioBlock> dropped = std::move(gone); }

  // The first block fills the stuck channel; the second waits out the bound once.
  for (int i = 0; i < 5; ++i) broadcast_batch(list, block_of(static_cast<float>(i)), 20ms);
  // With "gone" removed, "stuck" is still at index 0 and "live" moves to index 1.
  ASSERT_EQ(list.size(), 2u) << "a subscriber whose receiver is gone leaves the list";
  EXPECT_TRUE(list[0].stalled);
  // Of five blocks the channel held the first, so blocks 1 to 4 were lost.
  EXPECT_EQ(list[0].dropped, 4u);
  for (int i = 0; i < 5; ++i) {
    auto got = live.try_recv();
    ASSERT_TRUE(got) << i;
    EXPECT_EQ((**got)[0], static_cast<float>(i));
  }
  EXPECT_EQ(logs.count_exact("stuck took no audio for 20 ms; its blocks are dropped until it does"),
            1u);
  EXPECT_FALSE(logs.contains("dropped 4")) << "counted, not yet logged";

  // Taking one block ends the stall: the next block goes through and the count is logged once.
  ASSERT_TRUE(stuck.try_recv());
  // Block 0 has just been taken, so the single slot is free and block 5 fits. The next read must
  // give 5, proving that the dropped blocks were not kept for later.
  broadcast_batch(list, block_of(5.0F), 20ms);
  EXPECT_FALSE(list[0].stalled);
  auto got = stuck.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ((**got)[0], 5.0F);
  EXPECT_EQ(logs.count_exact("stuck: dropped 4 audio blocks while it took none"), 1u);
}

TEST(EchoFanOut, ASubscriberThatStopsReadingDoesNotKeepTheThreadFromEnding) {
  test_support::LogCapture logs;
  auto system_ring = platform::audio::audio_processor::make_sample_ring(96'000);
  auto mic_ring = platform::audio::audio_processor::make_sample_ring(96'000);
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto [stuck_sender, stuck] = base::make_channel<AudioBlock>(1);
  auto [live_sender, live] = base::make_channel<AudioBlock>(64);
  // The last value is the 50 ms send bound that the expected log line names. Only the first
  // subscriber list gets entries.
  EchoThreadInputs inputs{std::make_unique<platform::audio::echo_processor::EchoProcessor>(),
                          std::move(system_ring.consumer),
                          std::move(mic_ring.consumer),
                          running,
                          {},
                          50ms};
  inputs.subscribers[0].emplace_back("stuck", std::move(stuck_sender));
  inputs.subscribers[0].emplace_back("live", std::move(live_sender));
  // The lambda is mutable because it moves the inputs, with their ring consumers and senders, on
  // into the thread function.
  auto thread = base::OutcomeThread<std::monostate>::spawn(
      "murmurscope-echo-processor", [inputs = std::move(inputs)]() mutable {
        echo_processor_thread(std::move(inputs));
        return std::monostate{};
      });
  ASSERT_TRUE(thread);

  const std::vector<float> frame(960, 0.25F);
  // Only the system ring is fed. Waiting for each block before pushing the next keeps the count
  // exact: the first fills the stuck channel, the second is dropped after the bound.
  for (int i = 0; i < 2; ++i) {
    system_ring.producer.push(frame);
    auto got = live.recv_for(10s);
    ASSERT_TRUE(got) << "block " << i << " reaches the reading subscriber";
  }
  // Neither receiver has been closed, so the thread must end on the flag alone, even with a full
  // channel among its subscribers.
  running->store(false);
  EXPECT_TRUE(thread->join_for(10s));
  EXPECT_EQ(logs.count_exact("stuck took no audio for 50 ms; its blocks are dropped until it does"),
            1u);
  EXPECT_EQ(logs.count_exact("stuck: dropped 1 audio blocks while it took none"), 1u)
      << "an open stall is reported when the thread ends";
  // The first block is still waiting in the channel; ending the thread did not discard it.
  EXPECT_EQ(stuck.len(), 1u);
}

// Blocks come every 10 ms; a level leaves at most once per 50 ms, from the newest block.
TEST(AudioLevelEmitter, SendsTheNewestLevelAtMostOncePer50Ms) {
  test_support::LogCapture logs;
  auto [sender, receiver] = base::make_channel<AudioBlock>(10);
  std::mutex mutex;
  std::vector<std::pair<std::chrono::steady_clock::time_point, float>> levels;
  // Called from the emitter's thread, hence the mutex around levels. The arrival time is noted
  // here so that the spacing can be checked afterwards.
  EventSink emit = [&](std::string_view event,
                       nlohmann::json payload) -> std::expected<void, std::string> {
    EXPECT_EQ(event, "system-audio-level");
    std::lock_guard lock(mutex);
    levels.emplace_back(std::chrono::steady_clock::now(), payload.get<float>());
    return {};
  };
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto thread = spawn_level_emitter(emit, std::move(receiver), "system-audio-level", 2.0F, running);
  ASSERT_TRUE(thread.joinable());
  // Values climb from 0.01 to 0.40 over at least 400 ms, so a larger level means a newer block and
  // the 50 ms limit applies several times.
  for (int i = 1; i <= 40; ++i) {
    ASSERT_TRUE(sender.send_for(block_of(0.01F * static_cast<float>(i), 4), 1s)) << i;
    std::this_thread::sleep_for(10ms);  // a source's pace
  }
  { auto closing = std::move(sender); }
  // Giving up the only sender closes the channel, which ends the emitter although running is still
  // true.
  EXPECT_TRUE(thread.join_for(10s));
  EXPECT_TRUE(logs.contains("Audio level emitter channel disconnected for system-audio-level"));

  std::lock_guard lock(mutex);
  // Fewer than two levels would let the loop below pass without comparing anything.
  ASSERT_GE(levels.size(), 2u);
  for (std::size_t i = 1; i < levels.size(); ++i) {
    // One millisecond of slack, because the times are taken in the sink and not where the emitter
    // keeps its own pace.
    EXPECT_GE(levels[i].first - levels[i - 1].first, 49ms) << i;
    EXPECT_GT(levels[i].second, levels[i - 1].second) << "each level is of a newer block";
  }
  // Never an older block than the newest one sent before it was read: the last level is of one
  // of the last blocks (the last is 0.40, times the factor).
  EXPECT_GE(levels.back().second, 2.0F * 0.30F);
}

}  // namespace
}  // namespace murmurscope::transcriber

/*
 * Tests that is_recording_now answers from the flag when the lock is free, and with true, without
 * waiting, when somebody holds it.
 */
#include "transcriber/transcriber.h"

#include <thread>

#include <gtest/gtest.h>

namespace murmurscope::transcriber {
namespace {

TEST(SharedTranscriber, IdleUntilARecordingRuns) {
  SharedTranscriber shared;
  EXPECT_FALSE(shared.is_recording_now());
  // The temporary lock ends with this statement, so the next check reads the flag.
  shared.lock()->recording_in_progress = true;
  EXPECT_TRUE(shared.is_recording_now());
}

TEST(SharedTranscriber, AHeldLockCountsAsRecordingWithoutWaiting) {
  SharedTranscriber shared;
  auto held = shared.lock();
  bool answer = false;
  std::thread other([&] { answer = shared.is_recording_now(); });  // must not wait for `held`
  other.join();
  EXPECT_TRUE(answer);
  EXPECT_FALSE(shared.try_lock().has_value());
}

}  // namespace
}  // namespace murmurscope::transcriber

/*
 * Reduces a stream of audio blocks to a paced series of loudness events. The emitter sleeps out
 * the gap since its last event, waits a bounded time for a block, skips to the newest one queued
 * and emits its level. Its two ways out are the running flag and a closed channel, and both waits
 * are short so that the flag is read often. The spawn function gives it a named thread that owns
 * the receiver.
 */
#include "transcriber/level_emitter.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "log_pipeline/log.h"

namespace murmurscope::transcriber {
namespace {

constexpr auto kWait = std::chrono::milliseconds(100);
constexpr auto kMinimumGap = std::chrono::milliseconds(50);

}  // namespace

float audio_level(std::span<const float> samples, float factor) {
  if (samples.empty()) return 0.0F;
  double sum = 0.0;
  // Summed in double to keep precision over long blocks. Samples 0.1 and -0.1 give a sum of 0.02,
  // a mean of 0.01 and a root of 0.1; a factor of 20 makes that 2.0, as the result is not clamped.
  for (float sample : samples) sum += static_cast<double>(sample) * sample;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size()))) * factor;
}

void audio_level_emitter(EventSink emit, base::Receiver<AudioBlock> blocks, std::string event,
                         float factor, std::shared_ptr<std::atomic<bool>> running) {
  // Counting from the start holds the first event back by the minimum gap too.
  auto last_emission = std::chrono::steady_clock::now();
  while (running->load(std::memory_order_acquire)) {
    // No level can leave sooner than 50 ms after the last: the blocks of that time wait in the
    // channel (five, at one per 10 ms), and only the newest of them is read. Waking for each
    // would cost a switch per block for nothing.
    const auto due = last_emission + kMinimumGap;
    if (const auto now = std::chrono::steady_clock::now(); now < due) {
      std::this_thread::sleep_for(due - now);
      continue;
    }
    auto block = blocks.recv_for(kWait);
    if (!block) {
      if (block.error() == base::ChannelError::Closed) {
        log::debug(kTarget, "Audio level emitter channel disconnected for {}", event);
        break;
      }
      // A timeout only leads back to the flag check, so a silent channel cannot keep the thread
      // alive after the stop.
      continue;
    }
    AudioBlock newest = std::move(*block);
    while (auto more = blocks.try_recv()) newest = std::move(*more);
    const auto now = std::chrono::steady_clock::now();
    if (now - last_emission < kMinimumGap) continue;
    if (auto emitted = emit(event, audio_level(*newest, factor)); !emitted)
      log::error(kTarget, "Error emitting {}: {}", event, emitted.error());
    // Set after a failed emit as well, so a failing sink is tried, and logged, at most once per
    // gap.
    last_emission = now;
  }
  log::info(kTarget, "Audio level emitter stopped for {}", event);
}

base::OutcomeThread<std::monostate> spawn_level_emitter(
    EventSink emit, base::Receiver<AudioBlock> blocks, std::string event, float factor,
    std::shared_ptr<std::atomic<bool>> running) {
  // Built before event is moved into the body, and kept for the error line below.
  auto name = fmt::format("murmurscope-{}-level", event);
  auto thread = base::OutcomeThread<std::monostate>::spawn(
      name, [emit = std::move(emit), blocks = std::move(blocks), event = std::move(event), factor,
             running = std::move(running)]() mutable {
        audio_level_emitter(std::move(emit), std::move(blocks), std::move(event), factor,
                            std::move(running));
        return std::monostate{};
      });
  if (!thread) {
    log::error(kTarget, "Failed to start {}: {}", name, thread.error());
    // The receiver is gone with the body, so the fan-out finds this channel closed and takes it
    // off its list.
    return {};
  }
  return std::move(*thread);
}

}  // namespace murmurscope::transcriber

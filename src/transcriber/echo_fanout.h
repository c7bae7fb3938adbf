// The echo fan-out thread ("murmurscope-echo-processor"): drives the recording's echo processor
// over the two output rings and hands each non-empty output of a step, as one shared block, to
// the channels of its subscriber list (bounded sends). It ends on the recording's running flag,
// after a final drain whose blocks still go out; releasing the lists then closes every channel,
// which ends the speech-to-text workers and the level emitters. It sleeps until its doorbell
// rings twice (the two rings' producers ring it, the stop wakes it), at most kFanoutIdleWait,
// and sends what one wake found as one block per output. Log target Murmurscope::transcriber.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bounded_channel.h"
#include "base/doorbell.h"
#include "base/min_max.h"
#include "platform/audio/audio_processor/sample_ring.h"
#include "platform/audio/echo_processor/echo_processor.h"
#include "transcriber/stt_worker.h"

namespace murmurscope::transcriber {

// A send waits at most this long for room. A subscriber that took nothing for that long is
// stalled: its blocks are dropped (counted, logged once per stall) until it takes one again, so
// it can never freeze the fan-out, and with it the other subscribers and the stop.
inline constexpr auto kFanoutSendBound = std::chrono::milliseconds(2000);
inline constexpr auto kFanoutIdleWait = std::chrono::milliseconds(100);
inline constexpr std::uint32_t kFanoutWakeRings = 2;
// The most 10 ms steps one block carries.
inline constexpr std::size_t kFanoutMaxSteps = 10;

// One channel of a fan-out list.
struct Subscriber {
  Subscriber(std::string subscriber_name, base::Sender<AudioBlock> subscriber_sender)
      : name(std::move(subscriber_name)), sender(std::move(subscriber_sender)) {}
  std::string name;  // for the log
  base::Sender<AudioBlock> sender;
  bool stalled = false;
  std::uint64_t dropped = 0;  // blocks dropped in the current stall
};
using SubscriberList = std::vector<Subscriber>;

struct EchoThreadStatistics {
  base::MinMax system_inbound_occupancy;
  base::MinMax mic_inbound_occupancy;
  void sample(std::uint64_t system, std::uint64_t mic);
  std::string debug() const;
};

struct EchoThreadInputs {
  std::unique_ptr<platform::audio::echo_processor::EchoProcessor> processor;
  platform::audio::audio_processor::SampleRingConsumer system_ring;
  platform::audio::audio_processor::SampleRingConsumer mic_ring;
  std::shared_ptr<std::atomic<bool>> running;
  // System audio, raw microphone (no subscribers), cleaned microphone.
  std::array<SubscriberList, 3> subscribers;
  std::chrono::milliseconds send_bound;  // RecordingTimings::fanout_send_bound
  // Rung by the rings' producers, woken by whoever clears `running`; none: the thread polls at
  // kFanoutIdleWait.
  std::shared_ptr<base::Doorbell> doorbell = nullptr;
};

void echo_processor_thread(EchoThreadInputs inputs);

// Sends `block` to every subscriber in order, waiting up to `send_bound` while one is full (a
// stalled one is not waited for); subscribers whose receiver is gone leave the list.
void broadcast_batch(SubscriberList& subscribers, const AudioBlock& block,
                     std::chrono::milliseconds send_bound);

// Steps until one step gives three empty outputs; each output's concatenation.
platform::audio::echo_processor::EchoOutputs drain_echo_processor(
    platform::audio::echo_processor::EchoProcessor& processor);

}  // namespace murmurscope::transcriber

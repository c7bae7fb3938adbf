/*
 * Moves processed audio from the echo processor into the subscribers' channels. Each turn of the
 * thread's loop gathers several steps into one batch, and fan_out passes each output of it to
 * broadcast_batch. A subscriber that lets a send run out its bound is marked stalled and then only
 * tried without waiting, which keeps the others supplied. Once the running flag is cleared the
 * loop ends, and what the processor still holds is drained and sent the same way.
 */
#include "transcriber/echo_fanout.h"

#include <chrono>

#include <fmt/format.h>

#include "log_pipeline/log.h"

namespace murmurscope::transcriber {
namespace {

using platform::audio::echo_processor::EchoOutputs;

constexpr auto kStatisticsPeriod = std::chrono::seconds(300);

void fan_out(std::array<SubscriberList, 3>& subscribers, EchoOutputs& outputs,
             std::chrono::milliseconds send_bound) {
  // This order must match the subscriber array: 0 system, 1 raw microphone, 2 cleaned microphone.
  std::vector<float>* parts[] = {&outputs.system, &outputs.raw_microphone,
                                 &outputs.cleaned_microphone};
  for (std::size_t i = 0; i < 3; ++i) {
    if (parts[i]->empty() || subscribers[i].empty()) continue;
    // One immutable copy is shared by the whole list, so a further subscriber costs a pointer and
    // not another copy of the samples.
    broadcast_batch(subscribers[i], std::make_shared<const std::vector<float>>(*parts[i]),
                    send_bound);
  }
}

void end_stall(Subscriber& subscriber) {
  // Does nothing outside a stall, so callers run it after each successful send, on a closed
  // channel and at the thread's end, and each stall's count is logged once.
  if (!subscriber.stalled) return;
  log::warn(kTarget, "{}: dropped {} audio blocks while it took none", subscriber.name,
            subscriber.dropped);
  subscriber.stalled = false;
  subscriber.dropped = 0;
}

}  // namespace

void EchoThreadStatistics::sample(std::uint64_t system, std::uint64_t mic) {
  system_inbound_occupancy.sample(system);
  mic_inbound_occupancy.sample(mic);
}

std::string EchoThreadStatistics::debug() const {
  return fmt::format(
      "EchoThreadStatistics {{ min_system_inbound_occupancy: {}, min_mic_inbound_occupancy: {}, "
      "max_system_inbound_occupancy: {}, max_mic_inbound_occupancy: {} }}",
      system_inbound_occupancy.min, mic_inbound_occupancy.min, system_inbound_occupancy.max,
      mic_inbound_occupancy.max);
}

void broadcast_batch(SubscriberList& subscribers, const AudioBlock& block,
                     std::chrono::milliseconds send_bound) {
  for (auto it = subscribers.begin(); it != subscribers.end();) {
    // Only the send that starts a stall waits. With two full channels and a bound of 2000 ms, that
    // block takes about 4 s to pass the list; the next one is dropped for both at once.
    auto sent = it->stalled ? it->sender.try_send(AudioBlock(block))
                            : it->sender.send_for(AudioBlock(block), send_bound);
    if (sent) {
      end_stall(*it);
      ++it;
    } else if (sent.error() == base::ChannelError::Closed) {
      end_stall(*it);
      // erase returns the following subscriber, so this branch must not advance the iterator as
      // the others do.
      it = subscribers.erase(it);
    } else {
      if (!it->stalled) {
        log::warn(kTarget, "{} took no audio for {} ms; its blocks are dropped until it does",
                  it->name, send_bound.count());
        it->stalled = true;
      }
      ++it->dropped;
      ++it;
    }
  }
}

EchoOutputs drain_echo_processor(platform::audio::echo_processor::EchoProcessor& processor) {
  EchoOutputs all;
  EchoOutputs step;
  while (true) {
    // step is reused without being cleared, so the loop counts on process_audio to replace its
    // contents.
    processor.process_audio(step);
    if (step.empty()) return all;
    all.system.insert(all.system.end(), step.system.begin(), step.system.end());
    all.raw_microphone.insert(all.raw_microphone.end(), step.raw_microphone.begin(),
                              step.raw_microphone.end());
    all.cleaned_microphone.insert(all.cleaned_microphone.end(), step.cleaned_microphone.begin(),
                                  step.cleaned_microphone.end());
  }
}

void echo_processor_thread(EchoThreadInputs inputs) {
  auto& processor = *inputs.processor;
  processor.attach_ring_consumers(std::move(inputs.system_ring), std::move(inputs.mic_ring));

  EchoThreadStatistics statistics;
  auto period_start = std::chrono::steady_clock::now();
  auto doorbell = inputs.doorbell ? inputs.doorbell : std::make_shared<base::Doorbell>();
  EchoOutputs outputs;
  EchoOutputs batch;
  auto append = [](std::vector<float>& to, const std::vector<float>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  while (true) {
    // Sampled before any step runs, so the figures show the backlog each turn found.
    statistics.sample(processor.system_occupancy(), processor.microphone_occupancy());
    if (std::chrono::steady_clock::now() - period_start > kStatisticsPeriod) {
      log::info(kTarget, "echo processor periodic statistics: {}", statistics.debug());
      statistics = {};
      period_start = std::chrono::steady_clock::now();
    }
    if (!inputs.running->load(std::memory_order_acquire)) break;
    batch.system.clear();
    batch.raw_microphone.clear();
    batch.cleaned_microphone.clear();
    // What was rung for so far is in the rings now, and this turn takes it.
    doorbell->take();
    std::size_t steps = 0;
    // If the fifth call gives nothing, steps stays 4, one block of four steps goes out and the
    // thread waits. Reaching kFanoutMaxSteps skips the wait, as the rings may hold more.
    for (; steps < kFanoutMaxSteps; ++steps) {
      processor.process_audio(outputs);
      if (outputs.empty()) break;
      append(batch.system, outputs.system);
      append(batch.raw_microphone, outputs.raw_microphone);
      append(batch.cleaned_microphone, outputs.cleaned_microphone);
    }
    if (steps > 0) fan_out(inputs.subscribers, batch, inputs.send_bound);
    // Both sources deliver every 10 ms: waking once both rang (or one rang twice, when the
    // other is late or gone) takes their frames in one turn, half the wakes of one per push.
    if (steps < kFanoutMaxSteps) doorbell->wait_for(kFanoutIdleWait, kFanoutWakeRings);
  }
  // The final drain has no step limit, so its blocks can be longer than those of the loop.
  EchoOutputs rest = drain_echo_processor(processor);
  fan_out(inputs.subscribers, rest, inputs.send_bound);
  // Reports the drops of stalls that are still open, which no later send will do.
  for (auto& list : inputs.subscribers)
    for (auto& subscriber : list) end_stall(subscriber);
}

}  // namespace murmurscope::transcriber

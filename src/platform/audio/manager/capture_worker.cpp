#include "platform/audio/manager/capture_worker.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "base/doorbell.h"
#include "base/error.h"
#include "log_pipeline/log.h"
#include "platform/audio/audio_processor/audio_processor.h"
#include "platform/audio/device_watcher/device_watcher.h"
#include "platform/audio/manager/restart_schedule.h"

namespace murmurscope::platform::audio::manager {
namespace {

using audio_processor::AudioProcessor;
using audio_processor::SampleRingProducer;

double seconds(os::audio::AudioClock::Duration duration) {
  return std::chrono::duration<double>(duration).count();
}

struct CapturePipeline {
  SampleRingConsumer input;
  AudioProcessor processor;
};

std::expected<CapturePipeline, AudioSourceError> start_session(
    AudioWorkerConfig& config, const SourceErrorForwarder& forward) {
  auto ring = config.source->start(kDeviceRingSamples, forward);
  if (!ring) return std::unexpected(ring.error());
  DeviceInfo info = config.source->device_info();
  log::info(kTarget, "Recording session started for: {}", info.device_name);
  log::info(kTarget, "{} stats: device_rate = {}, device_channels = {}", info.device_name,
            info.device_sample_rate, info.device_channels);
  auto processor =
      AudioProcessor::build({info.device_name, info.device_sample_rate, info.device_channels,
                             info.interleaved, config.output_sample_rate, config.output_channels});
  if (!processor) {
    (void)config.source->stop();
    return std::unexpected(processor.error());
  }
  if (config.on_device_info) config.on_device_info(info);
  return CapturePipeline{std::move(*ring), std::move(*processor)};
}

// Coalesces a burst of device changes into one reroute: while one is queued, others are
// covered by it.
struct DeviceChangePoster {
  base::Sender<WorkerNotification> sender;
  std::shared_ptr<std::atomic<bool>> pending;
  std::shared_ptr<base::Doorbell> doorbell;
  void operator()() {
    if (pending->exchange(true)) return;
    if (!sender.send_for(WorkerNotification::default_device_changed(), kDeviceChangeSendBound))
      pending->store(false);
    else
      doorbell->ring();
  }
};

// When the loop wakes unprompted, for the next thing it must do as its turn saw it at `now`: a
// deadline, as a duration from a second reading of the clock would be late by the time between.
os::audio::AudioClock::TimePoint next_wake(os::audio::AudioClock::TimePoint now,
                                           os::audio::AudioClock::TimePoint statistics_due,
                                           const RestartSchedule& schedule, bool output_full) {
  using Duration = os::audio::AudioClock::Duration;
  if (output_full) return now + kLoopSleep;
  auto due = statistics_due + Duration(1);  // the period's line wants it passed, not reached
  if (auto retry = schedule.next_due()) due = std::min(due, *retry);
  // Never at `now`: a manual test clock stands still until moved, and the loop would spin.
  return std::clamp(due, now + Duration(1), now + kIdleWait);
}

}  // namespace

void AudioThreadStatistics::sample(std::uint64_t outputbound, std::uint64_t inbound) {
  outputbound_occupancy.sample(outputbound);
  inbound_occupancy.sample(inbound);
}

std::string AudioThreadStatistics::debug() const {
  return fmt::format(
      "AudioThreadStatistics {{ min_outputbound_occupancy: {}, min_inbound_occupancy: {}, "
      "max_outputbound_occupancy: {}, max_inbound_occupancy: {} }}",
      outputbound_occupancy.min, inbound_occupancy.min, outputbound_occupancy.max,
      inbound_occupancy.max);
}

SourceErrorForwarder make_forwarder(base::Sender<WorkerNotification> sender, std::string label,
                                    std::shared_ptr<base::Doorbell> doorbell) {
  auto shared = std::make_shared<base::Sender<WorkerNotification>>(std::move(sender));
  return [shared, label = std::move(label), doorbell](AudioSourceError error) {
    auto sent = shared->try_send(WorkerNotification::source_error(std::move(error)));
    if (sent) {
      if (doorbell) doorbell->ring();
      return;
    }
    if (sent.error() == base::ChannelError::Full) {
      log::warn(kTarget, "{}: notification channel full, dropping message", label);
    } else {
      log::warn(kTarget, "{}: notification channel disconnected", label);
    }
  };
}

void audio_worker_thread(AudioWorkerConfig config) {
  const std::string label = config.label;
  os::audio::AudioClock& clock = config.audio->clock();
  // Rung by the source's ring and by every command; the loop sleeps on it.
  auto doorbell = config.doorbell ? config.doorbell : std::make_shared<base::Doorbell>();
  config.source->set_doorbell(doorbell);
  SourceErrorForwarder forward = make_forwarder(config.command_sender, label, doorbell);
  auto change_pending = std::make_shared<std::atomic<bool>>(false);

  auto watcher = device_watcher::DeviceWatcher::create(*config.audio);
  if (!watcher) {
    (void)config.start_confirmation.send(std::unexpected(
        AudioSourceError(AudioSourceError::Kind::InitializationFailed, watcher.error().display())));
    return;
  }
  std::optional<CapturePipeline> pipeline;
  bool loop_entered = false;
  auto finish = [&] {
    auto unregistered = watcher->unregister_watcher();
    if (!unregistered && loop_entered) {
      log::error(kTarget, "Error clearing COM default device listeners for {}: {}", label,
                 unregistered.error().debug());
    }
    pipeline.reset();
  };

  if (auto registered = watcher->register_watcher(
          DeviceChangePoster{config.command_sender, change_pending, doorbell}, config.flow);
      !registered) {
    log::error(kTarget, "Error subscribing to {} device changes: {}", label,
               registered.error().debug());
    (void)config.start_confirmation.send(std::unexpected(AudioSourceError(
        AudioSourceError::Kind::InitializationFailed, registered.error().display())));
    return finish();
  }

  auto started = start_session(config, forward);
  if (!started) {
    if (auto sent = config.start_confirmation.send(std::unexpected(started.error())); !sent) {
      log::error(kTarget,
                 "Failed to send error confirmation message from {} worker: {}.\nExiting to "
                 "prevent app freeze.",
                 label, base::channel_error_text(sent.error()));
    }
    return finish();
  }
  pipeline.emplace(std::move(*started));
  if (auto sent = config.start_confirmation.send(StartConfirmation{}); !sent) {
    log::error(kTarget,
               "Failed to send success confirmation message from {} worker: {}.\nExiting to "
               "prevent app freeze.",
               label, base::channel_error_text(sent.error()));
    (void)config.source->stop();
    return finish();
  }
  config.start_confirmation = {};
  loop_entered = true;

  auto period_start = clock.now();
  AudioThreadStatistics statistics;
  SampleRingProducer& output = config.output;
  // While the source is down the old pipeline stays: the loop drains what its ring still holds.
  RestartSchedule schedule;
  std::string down_because;  // the last failed start's text while the source is down
  auto start_again = [&]() -> std::expected<void, AudioSourceError> {
    auto again = start_session(config, forward);
    if (!again) return std::unexpected(again.error());
    pipeline.reset();  // the old ring and processor go with whatever they still held
    pipeline.emplace(std::move(*again));
    return {};
  };
  auto restart = [&]() {
    (void)config.source->stop();
    return start_again();
  };
  auto went_down = [&](const AudioSourceError& error) {
    down_because = error.display();
    schedule.source_down(clock.now());
    // The timer's retries keep trying quietly; the outage itself is reported once.
    config.source->set_attempt_log_level(log::Level::Debug);
  };
  auto came_up = [&] {
    config.source->set_attempt_log_level(log::Level::Warn);
    if (auto outage = schedule.source_up(clock.now()); outage && outage->reported) {
      log::warn(kTarget, "{} capture resumed after {:.1f} s without {} audio", label,
                seconds(outage->length), label);
    }
  };

  while (true) {
    auto message = config.commands.try_recv();
    if (message) {
      if (message->kind == WorkerNotification::Kind::Error) {
        const AudioSourceError& error = *message->error;
        if (!error.is_recoverable()) {
          log::error(kTarget, "Fatal error during {} streaming: {}.\nExiting {} worker.", label,
                     error.debug(), label);
          break;
        }
        log::warn(kTarget, "Recoverable {} streaming error: {}", label,
                  base::debug_quote(error.display()));
        if (auto restarted = restart(); restarted) {
          came_up();
        } else if (!schedule.down()) {
          log::warn(kTarget,
                    "Failed to restart {} audio after recoverable error, waiting for later retry "
                    "or device change notification: {}.",
                    label, restarted.error().debug());
          went_down(restarted.error());
          continue;
        } else {
          schedule.retry_failed(clock.now());
        }
      } else if (message->kind == WorkerNotification::Kind::DefaultDeviceChanged) {
        change_pending->store(false);
        log::info(kTarget, "Default input device changed. Rerouting {}.", label);
        if (auto rerouted = restart(); rerouted) {
          came_up();
        } else {
          // Like a failed restart: the new default may only be on its way (a restarted server
          // names a placeholder until its session manager applies the configured one).
          log::warn(kTarget,
                    "Failed to reroute {} audio, waiting for later retry or device change "
                    "notification: {}.",
                    label, rerouted.error().debug());
          if (!schedule.down()) {
            went_down(rerouted.error());
            continue;
          }
          down_because = rerouted.error().display();
          schedule.device_changed(clock.now());
        }
      } else {
        if (auto stopped = config.source->stop(); !stopped) {
          log::warn(kTarget, "Failed to cleanly stop {} audio: {}", label, stopped.error().debug());
        }
        if (pipeline) (void)pipeline->processor.flush(output, pipeline->input);
        if (auto outage = schedule.source_up(clock.now()); outage && outage->reported) {
          log::warn(kTarget,
                    "{} capture was still down at the stop, after {:.1f} s without {} audio", label,
                    seconds(outage->length), label);
        }
        break;
      }
    }

    // One reading for every decision of this turn and for its wake: with a second, a retry
    // found not yet due could pass its time before the wake is set, and come a wake late.
    const auto now = clock.now();
    if (schedule.retry_due(now)) {
      if (auto retried = start_again(); retried) {
        came_up();
      } else {
        down_because = retried.error().display();
        log::debug(kTarget, "{} audio is still down: {}", label, down_because);
        schedule.retry_failed(clock.now());
      }
    }
    if (schedule.report_due(now)) {
      log::warn(kTarget,
                "{} capture has been down for {:.1f} s: no {} audio reaches the transcript until "
                "it comes back; retrying ({})",
                label, seconds(RestartSchedule::kReportAfter), label, down_because);
    }

    if (pipeline) statistics.sample(output.occupancy(), pipeline->input.occupancy());
    if (now - period_start > kStatisticsPeriod) {
      log::info(kTarget, "{} periodic statistics: {}", label, statistics.debug());
      statistics = {};
      period_start = now;
    }
    if (pipeline) {
      // One wake takes all that came: a call of the processor moves a bounded number of chunks.
      for (std::size_t before = pipeline->input.occupancy();;) {
        pipeline->processor.process(output, pipeline->input);
        const std::size_t after = pipeline->input.occupancy();
        if (after == 0 || after >= before) break;
        before = after;
      }
    }
    if (config.commands.len() > 0) continue;
    clock.wait_for_ring_until(*doorbell,
                              next_wake(now, period_start + kStatisticsPeriod, schedule,
                                        pipeline && output.room() < pipeline->input.occupancy()));
  }
  finish();
}

}  // namespace murmurscope::platform::audio::manager

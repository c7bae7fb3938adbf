// The capture worker: one thread per audio source ("murmurscope-{label}-capture") that owns the
// source for the whole recording. It prepares the default-device watcher on its thread, starts
// the source, converts its device audio to the output format in whole 10 ms chunks and writes it
// into the output ring the echo fan-out thread reads. It restarts the source after recoverable
// stream errors and default-device changes, ends on a fatal error, and on Stop stops the source,
// drains what is left and ends. It confirms its start exactly once.
//
// Threads: audio_worker_thread runs on the worker's own thread; the notifiers it hands out may be
// called from any thread and never wait without a bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bounded_channel.h"
#include "base/doorbell.h"
#include "base/min_max.h"
#include "os/audio/audio_system.h"
#include "platform/audio/device_info/device_info.h"
#include "platform/audio/manager/capture_source.h"

namespace murmurscope::platform::audio::manager {

inline constexpr std::string_view kTarget = "Murmurscope::platform::audio::manager";
inline constexpr std::size_t kDeviceRingSamples = 2'880'000;
inline constexpr std::size_t kCommandCapacity = 4;
// The worker sleeps until its source or a command rings, or a retry, report or statistics line
// is due; at most kIdleWait, and kLoopSleep while its output has no room (nobody rings for room).
inline constexpr auto kLoopSleep = std::chrono::milliseconds(3);
inline constexpr auto kIdleWait = std::chrono::milliseconds(100);
inline constexpr auto kStatisticsPeriod = std::chrono::seconds(300);
// A device change waits this long at most for room in a full command channel: the notifier's
// thread must never hang on a worker that no longer reads.
inline constexpr auto kDeviceChangeSendBound = std::chrono::milliseconds(500);

struct WorkerNotification {
  enum class Kind { Error, DefaultDeviceChanged, Stop };
  Kind kind = Kind::Stop;
  std::optional<AudioSourceError> error;  // Error only

  static WorkerNotification source_error(AudioSourceError e) { return {Kind::Error, std::move(e)}; }
  static WorkerNotification default_device_changed() { return {Kind::DefaultDeviceChanged, {}}; }
  static WorkerNotification stop() { return {Kind::Stop, {}}; }
};

using StartConfirmation = std::expected<void, AudioSourceError>;
using DeviceInfoCallback = std::function<void(DeviceInfo)>;

struct AudioWorkerConfig {
  std::string label;  // "microphone" or "system audio"
  std::shared_ptr<os::audio::AudioSystem> audio;
  std::unique_ptr<CaptureSource> source;
  base::Receiver<WorkerNotification> commands;
  base::Sender<WorkerNotification> command_sender;
  // Rung by whoever sends a command, and handed to the source for its ring; the loop sleeps on
  // it. None: the worker makes its own (then only its source rings it).
  std::shared_ptr<base::Doorbell> doorbell;
  base::Sender<StartConfirmation> start_confirmation;
  audio_processor::SampleRingProducer output;
  DeviceInfoCallback on_device_info;  // may be empty
  os::audio::Flow flow = os::audio::Flow::Capture;
  std::uint8_t output_channels = 1;
  std::uint32_t output_sample_rate = 48000;
};

// Samples waiting in the two rings, the extremes of one statistics period.
struct AudioThreadStatistics {
  base::MinMax outputbound_occupancy;
  base::MinMax inbound_occupancy;

  void sample(std::uint64_t outputbound, std::uint64_t inbound);
  // AudioThreadStatistics { min_outputbound_occupancy: 0, … }
  std::string debug() const;
};

// The thread body; returns when the worker has ended.
void audio_worker_thread(AudioWorkerConfig config);

// The source's error notifier: never waits; a full or closed channel drops the error with a
// warning.
SourceErrorForwarder make_forwarder(base::Sender<WorkerNotification> sender, std::string label,
                                    std::shared_ptr<base::Doorbell> doorbell = nullptr);

}  // namespace murmurscope::platform::audio::manager

// The capture part of one recording: the two capture sources, the writer ends of the two output
// rings until their workers take them, and the running workers' command senders and threads.
// Starts a worker and waits (bounded) for its one start report; stops it with Stop and a bounded
// join. Used on the thread that starts or stops the recording, under the Transcriber lock.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/outcome_thread.h"
#include "platform/audio/manager/capture_worker.h"

namespace murmurscope::platform::audio::manager {

inline constexpr auto kStartConfirmationLimit = std::chrono::seconds(10);
// A worker's stop: the source's own bounded stop, then a flush that gives up after 1 s without
// progress; longer means the worker is stuck, and it is reported and left behind.
inline constexpr auto kWorkerJoinBound = std::chrono::seconds(15);

struct ManagerTimings {
  std::chrono::milliseconds start_confirmation_limit = kStartConfirmationLimit;
  std::chrono::milliseconds worker_join_bound = kWorkerJoinBound;
};

struct RunningWorker {
  base::Sender<WorkerNotification> commands;
  std::shared_ptr<base::Doorbell> doorbell;  // rung after each command
  base::OutcomeThread<std::monostate> thread;
};

class AudioManager {
 public:
  AudioManager(std::shared_ptr<os::audio::AudioSystem> audio,
               std::unique_ptr<CaptureSource> microphone,
               std::unique_ptr<CaptureSource> system_audio, ManagerTimings timings = {});
  AudioManager(AudioManager&&) noexcept = default;
  AudioManager& operator=(AudioManager&&) noexcept = default;
  // Stops workers still running (as stop_microphone / stop_system_audio do).
  ~AudioManager();

  void set_producers(audio_processor::SampleRingProducer microphone,
                     audio_processor::SampleRingProducer system_audio);

  // Start the worker ("microphone": 1 channel, capture flow; "system audio": 2 channels, render
  // flow; 48 kHz) and wait for its start report.
  std::expected<void, AudioSourceError> start_microphone(DeviceInfoCallback on_device_info);
  std::expected<void, AudioSourceError> start_system_audio(DeviceInfoCallback on_device_info);

  // Stop, then a bounded join; a worker that has ended already is logged and not joined.
  void stop_microphone();
  void stop_system_audio();

 private:
  struct Slot {
    std::string label;
    std::unique_ptr<CaptureSource> source;
    audio_processor::SampleRingProducer producer;
    std::optional<RunningWorker> worker;
  };
  std::expected<void, AudioSourceError> start_worker(Slot& slot, os::audio::Flow flow,
                                                     std::uint8_t channels,
                                                     DeviceInfoCallback on_device_info);
  void stop_worker(Slot& slot, std::string_view failed_send_format);

  std::shared_ptr<os::audio::AudioSystem> audio_;
  ManagerTimings timings_;
  Slot microphone_;
  Slot system_audio_;
};

}  // namespace murmurscope::platform::audio::manager

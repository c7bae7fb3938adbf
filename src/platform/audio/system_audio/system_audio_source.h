// System-audio loopback capture: a thread of its own ("wasapi-loopback") listens on the render
// endpoint that the endpoint choice picks and pushes interleaved stereo 32-bit float at 48 kHz
// into a lock-free ring whose consumer end goes to the caller. Every 2 s it asks the choice
// again and moves to another endpoint once two checks in a row have named it, without touching
// the ring.
//
// Threads: start, stop and the destructor run on the owner's thread (the system-audio capture
// worker). Everything of the audio system is used on the loopback thread; the notifier is
// called there.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bounded_channel.h"
#include "base/outcome_thread.h"
#include "os/audio/audio_system.h"
#include "os/processes/process_table.h"
#include "platform/audio/audio_errors/audio_source_error.h"
#include "platform/audio/audio_processor/sample_ring.h"
#include "platform/audio/device_info/device_info.h"

namespace murmurscope::platform::audio::system_audio {

inline constexpr std::string_view kTarget = "Murmurscope::platform::audio::system_audio::windows";
inline constexpr std::string_view kThreadName = "wasapi-loopback";
inline constexpr auto kStartTimeout = std::chrono::seconds(3);
inline constexpr auto kEndpointCheckInterval = std::chrono::seconds(2);
inline constexpr auto kEventWait = std::chrono::milliseconds(200);
// The loopback thread's audio calls are bounded, so a join that takes longer means it is stuck.
inline constexpr auto kJoinBound = std::chrono::seconds(10);

using audio_errors::AudioSourceError;
using audio_processor::SampleRingConsumer;

// Errors of the running loopback, on the loopback thread; must be safe from any thread.
using AudioErrorNotifier = std::function<void(AudioSourceError)>;

class SystemAudioSource {
 public:
  SystemAudioSource(std::shared_ptr<os::audio::AudioSystem> audio,
                    std::shared_ptr<const os::processes::ProcessTable> processes);
  // Stops it (the result is ignored).
  ~SystemAudioSource();
  SystemAudioSource(const SystemAudioSource&) = delete;
  SystemAudioSource& operator=(const SystemAudioSource&) = delete;

  // Starts a new loopback thread and ring (`capacity` samples, at least 1) and waits up to 3 s
  // on the audio clock for it to report its start. The caller stops the source first.
  std::expected<SampleRingConsumer, AudioSourceError> start(std::size_t capacity,
                                                            AudioErrorNotifier notifier);
  // Stops the loopback thread if one runs and waits for its end on the audio clock (at most
  // kJoinBound, in real time too), then joins it. Always succeeds.
  std::expected<void, AudioSourceError> stop();

  // Rung by every later start's ring when the loopback thread writes into it.
  void set_doorbell(std::shared_ptr<base::Doorbell> doorbell) { doorbell_ = std::move(doorbell); }

  bool running() const { return thread_.joinable(); }
  // What the thread reported at its last successful start; kept after a stop.
  const std::optional<DeviceInfo>& device_info() const { return device_info_; }

  struct StopSignal {};
  using StartMessage = std::expected<DeviceInfo, AudioSourceError>;

 private:
  void join_thread();

  std::shared_ptr<os::audio::AudioSystem> audio_;
  std::shared_ptr<const os::processes::ProcessTable> processes_;
  std::optional<DeviceInfo> device_info_;
  std::optional<base::Sender<StopSignal>> stop_sender_;
  base::OutcomeThread<std::monostate> thread_;
  std::shared_ptr<std::atomic<bool>> thread_ended_;  // set by the running thread as it ends
  std::shared_ptr<base::Doorbell> doorbell_;
};

inline std::expected<SampleRingConsumer, AudioSourceError> start_system_audio_loopback(
    SystemAudioSource& source, std::size_t capacity, AudioErrorNotifier notifier) {
  return source.start(capacity, std::move(notifier));
}
inline std::expected<void, AudioSourceError> stop_system_audio_loopback(SystemAudioSource& source) {
  return source.stop();
}

}  // namespace murmurscope::platform::audio::system_audio

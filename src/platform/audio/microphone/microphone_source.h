// Microphone capture: opens the system's default input device in its default configuration
// (with bounded retries), converts every delivered sample to 32-bit float and pushes it into a
// lock-free ring whose consumer end goes to the caller. Used by the microphone capture worker
// and by the microphone permission probe.
//
// Threads: start, stop and the destructor run on the owner's thread. The data and error
// callbacks run on the audio system's thread; the data callback never waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/doorbell.h"
#include "log_pipeline/log.h"
#include "os/audio/audio_system.h"
#include "platform/audio/audio_errors/audio_source_error.h"
#include "platform/audio/audio_processor/sample_ring.h"

namespace murmurscope::platform::audio::microphone {

inline constexpr std::string_view kTarget = "Murmurscope::platform::audio::microphone";
inline constexpr int kMaxAttempts = 10;
inline constexpr auto kRetryDelay = std::chrono::milliseconds(300);

using audio_errors::AudioSourceError;
using audio_processor::SampleRingConsumer;

// Called with each run-time error of the running stream, on the audio system's thread.
using AudioErrorHandler = std::function<void(AudioSourceError)>;

class MicrophoneSource {
 public:
  explicit MicrophoneSource(os::audio::AudioSystem& audio);
  // Stops as stop() does, then logs "Microphone dropped".
  ~MicrophoneSource();
  MicrophoneSource(const MicrophoneSource&) = delete;
  MicrophoneSource& operator=(const MicrophoneSource&) = delete;

  // A new ring of `capacity` samples (at least 1) fed by a new stream on the default input.
  // A failed start leaves the source as it was. Failed attempts are logged at `attempt_level`
  // (a caller that keeps retrying on its own quiets them).
  std::expected<SampleRingConsumer, AudioSourceError> start(
      std::size_t capacity, AudioErrorHandler on_error,
      log::Level attempt_level = log::Level::Warn);
  // Ends the stream and reports the samples the full ring dropped. Always succeeds.
  std::expected<void, AudioSourceError> stop();

  // Rung by every later start's ring when the stream writes into it.
  void set_doorbell(std::shared_ptr<base::Doorbell> doorbell) { doorbell_ = std::move(doorbell); }

  bool running() const { return stream_ != nullptr; }
  // As the audio system names the device; kept from the last start that could read it.
  const std::optional<std::string>& device_name() const { return device_name_; }
  const std::optional<os::audio::InputConfig>& input_config() const { return input_config_; }

 private:
  os::audio::AudioSystem& audio_;
  std::unique_ptr<os::audio::InputStream> stream_;
  std::optional<std::string> device_name_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_samples_;
  std::optional<os::audio::InputConfig> input_config_;
  std::shared_ptr<base::Doorbell> doorbell_;
};

inline std::expected<SampleRingConsumer, AudioSourceError> start_microphone(
    MicrophoneSource& source, std::size_t capacity, AudioErrorHandler on_error,
    log::Level attempt_level = log::Level::Warn) {
  return source.start(capacity, std::move(on_error), attempt_level);
}
inline std::expected<void, AudioSourceError> stop_microphone(MicrophoneSource& source) {
  return source.stop();
}

}  // namespace murmurscope::platform::audio::microphone

// The two processing components the echo processor drives, as roles it can be given: an
// acoustic echo canceller (render side: the system audio, capture side: the microphone) and a
// noise suppressor. Each instance is used by one thread at a time (the echo fan-out thread).
// webrtc_echo_backends() gives the packaged implementations; a recurrent-network suppressor,
// when one is available, replaces the suppressor behind the same role.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace murmurscope::platform::audio::echo_processor {

inline constexpr std::uint32_t kSampleRateHz = 48000;
inline constexpr std::size_t kRenderChannels = 2;
inline constexpr std::size_t kCaptureChannels = 1;
// 10 ms at 48 kHz: 480 stereo frames of system audio, 480 microphone samples.
inline constexpr std::size_t kRenderFrameSamples = 960;
inline constexpr std::size_t kCaptureFrameSamples = 480;
// The suppressor works in the 16-bit range; 32767, not 32768, maps 1.0.
inline constexpr float kSuppressorScale = 32767.0f;

struct EchoCancellerSettings {
  std::uint32_t render_sample_rate_hz = kSampleRateHz;
  std::size_t render_channels = kRenderChannels;
  std::uint32_t capture_sample_rate_hz = kSampleRateHz;
  std::size_t capture_channels = kCaptureChannels;
  bool high_pass_filter = true;
  // Unset: the canceller finds the delay between render and capture by itself.
  std::optional<int> stream_delay_ms;
};

class EchoCanceller {
 public:
  virtual ~EchoCanceller() = default;
  // One 10 ms block of interleaved far-end audio. Error: the canceller's own text.
  virtual std::expected<void, std::string> render(
      std::span<const float, kRenderFrameSamples> frame) = 0;
  // One 10 ms microphone frame into `out`. Error: the canceller's own text; `out` is then
  // not to be used.
  virtual std::expected<void, std::string> process_capture(
      std::span<const float, kCaptureFrameSamples> frame, bool level_changed,
      std::span<float, kCaptureFrameSamples> out) = 0;
};

class NoiseSuppressor {
 public:
  virtual ~NoiseSuppressor() = default;
  // One 10 ms frame, input and output in the 16-bit range. Returns the speech probability.
  virtual float process(std::span<float, kCaptureFrameSamples> out,
                        std::span<const float, kCaptureFrameSamples> in) = 0;
};

using EchoCancellerFactory =
    std::function<std::expected<std::unique_ptr<EchoCanceller>, std::string>(
        const EchoCancellerSettings&)>;
using NoiseSuppressorFactory =
    std::function<std::expected<std::unique_ptr<NoiseSuppressor>, std::string>()>;

struct EchoBackends {
  EchoCancellerFactory create_canceller;
  NoiseSuppressorFactory create_suppressor;
};

// webrtc-audio-processing's echo canceller and, in its own instance, its noise suppressor.
EchoBackends webrtc_echo_backends();

}  // namespace murmurscope::platform::audio::echo_processor

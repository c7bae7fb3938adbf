// The echo canceller and the noise suppressor on webrtc-audio-processing 0.3. Each adapter owns
// its own AudioProcessing instance, so the suppressor runs after the canceller, and is used by
// one thread at a time.
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <string>

#include "platform/audio/echo_processor/echo_roles.h"

namespace webrtc {
class AudioProcessing;
}

namespace murmurscope::platform::audio::echo_processor {

// The library needs a stream delay before every capture frame; with delay-agnostic mode on it
// is only the starting guess of its own estimate.
inline constexpr int kDefaultStreamDelayMs = 50;

// "ProcessStream: kBadDataLengthError (-8)"
std::string webrtc_error_text(std::string_view operation, int code);

// Echo cancellation with the extended filter and delay-agnostic mode, high-pass filter as set.
class WebrtcEchoCanceller final : public EchoCanceller {
 public:
  static std::expected<std::unique_ptr<EchoCanceller>, std::string> create(
      const EchoCancellerSettings& settings);
  ~WebrtcEchoCanceller() override;

  std::expected<void, std::string> render(
      std::span<const float, kRenderFrameSamples> frame) override;
  // `level_changed` has no counterpart in this library (no analogue gain control is used).
  std::expected<void, std::string> process_capture(
      std::span<const float, kCaptureFrameSamples> frame, bool level_changed,
      std::span<float, kCaptureFrameSamples> out) override;

 private:
  WebrtcEchoCanceller(std::unique_ptr<webrtc::AudioProcessing> apm, int stream_delay_ms);

  std::unique_ptr<webrtc::AudioProcessing> apm_;
  int stream_delay_ms_;
  std::array<float, kRenderFrameSamples / kRenderChannels> left_{};
  std::array<float, kRenderFrameSamples / kRenderChannels> right_{};
};

// The library's noise suppressor (level high), alone in its instance. Not a recurrent network;
// it fills the suppressor role and gives its prior speech probability.
class WebrtcNoiseSuppressor final : public NoiseSuppressor {
 public:
  static std::expected<std::unique_ptr<NoiseSuppressor>, std::string> create();
  ~WebrtcNoiseSuppressor() override;

  // A frame the library refuses passes through unchanged with probability 0.
  float process(std::span<float, kCaptureFrameSamples> out,
                std::span<const float, kCaptureFrameSamples> in) override;

 private:
  explicit WebrtcNoiseSuppressor(std::unique_ptr<webrtc::AudioProcessing> apm);

  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::array<float, kCaptureFrameSamples> frame_{};
};

}  // namespace murmurscope::platform::audio::echo_processor

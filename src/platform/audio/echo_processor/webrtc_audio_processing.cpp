/*
 * Fills the echo canceller and noise suppressor roles with WebRTC's AudioProcessing. Each object
 * owns a separate instance, which its create function configures completely before handing it out;
 * a refused setting ends the creation with an error text. After that, each call passes one 10 ms
 * frame through the instance, converted to the separate channels and the -1.0 … 1.0 range that the
 * library works with. The factories at the end are what the echo processor receives by default.
 */
#include "platform/audio/echo_processor/webrtc_audio_processing.h"

#include <fmt/format.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace murmurscope::platform::audio::echo_processor {

namespace {

// Names the library's codes for the log. A code not listed here still shows its number, which
// webrtc_error_text adds.
const char* error_name(int code) {
  switch (code) {
    case webrtc::AudioProcessing::kNoError:
      return "kNoError";
    case webrtc::AudioProcessing::kUnspecifiedError:
      return "kUnspecifiedError";
    case webrtc::AudioProcessing::kCreationFailedError:
      return "kCreationFailedError";
    case webrtc::AudioProcessing::kUnsupportedComponentError:
      return "kUnsupportedComponentError";
    case webrtc::AudioProcessing::kUnsupportedFunctionError:
      return "kUnsupportedFunctionError";
    case webrtc::AudioProcessing::kNullPointerError:
      return "kNullPointerError";
    case webrtc::AudioProcessing::kBadParameterError:
      return "kBadParameterError";
    case webrtc::AudioProcessing::kBadSampleRateError:
      return "kBadSampleRateError";
    case webrtc::AudioProcessing::kBadDataLengthError:
      return "kBadDataLengthError";
    case webrtc::AudioProcessing::kBadNumberChannelsError:
      return "kBadNumberChannelsError";
    case webrtc::AudioProcessing::kFileError:
      return "kFileError";
    case webrtc::AudioProcessing::kStreamParameterNotSetError:
      return "kStreamParameterNotSetError";
    case webrtc::AudioProcessing::kNotEnabledError:
      return "kNotEnabledError";
    case webrtc::AudioProcessing::kBadStreamParameterWarning:
      return "kBadStreamParameterWarning";
    default:
      return "unknown error";
  }
}

// Warnings (a truncated stream parameter) do not stop processing.
bool failed(int code) {
  return code != webrtc::AudioProcessing::kNoError &&
         code != webrtc::AudioProcessing::kBadStreamParameterWarning;
}

// One switch for both uses. For echo, the extended filter covers longer echo paths and the
// delay-agnostic mode lets the library estimate the delay itself; the noise suppressor needs
// neither. The result can be null, which both callers check.
std::unique_ptr<webrtc::AudioProcessing> create_apm(bool for_echo) {
  webrtc::Config config;
  // The library's own default turns its experimental gain control on; no gain is wanted here.
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  // The config takes ownership of the objects given to Set, so nothing is deleted here.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(for_echo));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(for_echo));
  return std::unique_ptr<webrtc::AudioProcessing>(webrtc::AudioProcessing::Create(config));
}

}  // namespace

// For example "Initialize: kBadSampleRateError (-7)".
std::string webrtc_error_text(std::string_view operation, int code) {
  return fmt::format("{}: {} ({})", operation, error_name(code), code);
}

// Every early return destroys the instance with its unique_ptr, so a half-configured canceller
// never gets out.
std::expected<std::unique_ptr<EchoCanceller>, std::string> WebrtcEchoCanceller::create(
    const EchoCancellerSettings& settings) {
  auto apm = create_apm(true);
  if (!apm) return std::unexpected(std::string("AudioProcessing::Create returned nothing"));
  const webrtc::StreamConfig capture(static_cast<int>(settings.capture_sample_rate_hz),
                                     static_cast<int>(settings.capture_channels));
  const webrtc::StreamConfig render(static_cast<int>(settings.render_sample_rate_hz),
                                    static_cast<int>(settings.render_channels));
  // The order is capture input, capture output, render input, render output. Input and output
  // share a format, so the caller gets back the rate and channels it put in: by default 48 kHz
  // mono for capture and 48 kHz stereo for render.
  const webrtc::ProcessingConfig processing{{capture, capture, render, render}};
  if (int code = apm->Initialize(processing); failed(code)) {
    return std::unexpected(webrtc_error_text("Initialize", code));
  }
  if (int code = apm->high_pass_filter()->Enable(settings.high_pass_filter); failed(code)) {
    return std::unexpected(webrtc_error_text("high_pass_filter Enable", code));
  }
  // With drift compensation on, the library would want a drift value before every capture frame,
  // and none is supplied here.
  if (int code = apm->echo_cancellation()->enable_drift_compensation(false); failed(code)) {
    return std::unexpected(webrtc_error_text("enable_drift_compensation", code));
  }
  if (int code = apm->echo_cancellation()->Enable(true); failed(code)) {
    return std::unexpected(webrtc_error_text("echo_cancellation Enable", code));
  }
  // An unset delay still needs a number, because process_capture has to report one with every
  // frame.
  return std::unique_ptr<EchoCanceller>(new WebrtcEchoCanceller(
      std::move(apm), settings.stream_delay_ms.value_or(kDefaultStreamDelayMs)));
}

WebrtcEchoCanceller::WebrtcEchoCanceller(std::unique_ptr<webrtc::AudioProcessing> apm,
                                         int stream_delay_ms)
    : apm_(std::move(apm)), stream_delay_ms_(stream_delay_ms) {}

WebrtcEchoCanceller::~WebrtcEchoCanceller() = default;

// The library takes one array per channel, so the interleaved block is split first: for i = 1,
// frame[2] goes to the left and frame[3] to the right.
std::expected<void, std::string> WebrtcEchoCanceller::render(
    std::span<const float, kRenderFrameSamples> frame) {
  for (std::size_t i = 0; i < left_.size(); ++i) {
    left_[i] = frame[2 * i];
    right_[i] = frame[2 * i + 1];
  }
  float* channels[] = {left_.data(), right_.data()};
  const webrtc::StreamConfig config(kSampleRateHz, kRenderChannels);
  // The same arrays serve as input and output. Their processed content is not used: the call is
  // made so that the canceller knows the far-end signal, and the caller's block stays unchanged.
  if (int code = apm_->ProcessReverseStream(channels, config, config, channels); failed(code)) {
    return std::unexpected(webrtc_error_text("ProcessReverseStream", code));
  }
  return {};
}

// Expects the system audio of the same period to have gone through render before, since the echo
// is estimated from it. level_changed is not passed on to the library.
std::expected<void, std::string> WebrtcEchoCanceller::process_capture(
    std::span<const float, kCaptureFrameSamples> frame, bool /*level_changed*/,
    std::span<float, kCaptureFrameSamples> out) {
  // Without a delay set for this very frame the library refuses it.
  if (int code = apm_->set_stream_delay_ms(stream_delay_ms_); failed(code)) {
    return std::unexpected(webrtc_error_text("set_stream_delay_ms", code));
  }
  // Lists of one pointer, because the library expects a pointer per channel even for mono.
  const float* source[] = {frame.data()};
  float* destination[] = {out.data()};
  const webrtc::StreamConfig config(kSampleRateHz, kCaptureChannels);
  if (int code = apm_->ProcessStream(source, config, config, destination); failed(code)) {
    return std::unexpected(webrtc_error_text("ProcessStream", code));
  }
  return {};
}

// Uses an instance of its own with echo cancellation left off, so its state is separate from the
// canceller's.
std::expected<std::unique_ptr<NoiseSuppressor>, std::string> WebrtcNoiseSuppressor::create() {
  auto apm = create_apm(false);
  if (!apm) return std::unexpected(std::string("AudioProcessing::Create returned nothing"));
  const webrtc::StreamConfig mono(kSampleRateHz, 1);
  // The render entries have to be filled too, although this instance is given no render audio.
  const webrtc::ProcessingConfig processing{{mono, mono, mono, mono}};
  if (int code = apm->Initialize(processing); failed(code)) {
    return std::unexpected(webrtc_error_text("Initialize", code));
  }
  // The strength is chosen before the component is switched on, so the first frame is already
  // processed with it.
  if (int code = apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
      failed(code)) {
    return std::unexpected(webrtc_error_text("noise_suppression set_level", code));
  }
  if (int code = apm->noise_suppression()->Enable(true); failed(code)) {
    return std::unexpected(webrtc_error_text("noise_suppression Enable", code));
  }
  return std::unique_ptr<NoiseSuppressor>(new WebrtcNoiseSuppressor(std::move(apm)));
}

WebrtcNoiseSuppressor::WebrtcNoiseSuppressor(std::unique_ptr<webrtc::AudioProcessing> apm)
    : apm_(std::move(apm)) {}

WebrtcNoiseSuppressor::~WebrtcNoiseSuppressor() = default;

float WebrtcNoiseSuppressor::process(std::span<float, kCaptureFrameSamples> out,
                                     std::span<const float, kCaptureFrameSamples> in) {
  // The library's float interface works in -1.0 … 1.0.
  for (std::size_t i = 0; i < frame_.size(); ++i) frame_[i] = in[i] / kSuppressorScale;
  float* channels[] = {frame_.data()};
  const webrtc::StreamConfig config(kSampleRateHz, 1);
  if (failed(apm_->ProcessStream(channels, config, config, channels))) {
    // A frame the library refuses passes through unsuppressed, so the output keeps its length and
    // has no gap. The probability is then 0.
    std::copy(in.begin(), in.end(), out.begin());
    return 0.0f;
  }
  for (std::size_t i = 0; i < frame_.size(); ++i) out[i] = frame_[i] * kSuppressorScale;
  // Belongs to the frame just processed, so it is read after ProcessStream.
  return apm_->noise_suppression()->speech_probability();
}

// Nothing is created here: the echo processor calls the factories at its first step, and each call
// makes a new instance.
EchoBackends webrtc_echo_backends() {
  return EchoBackends{
      [](const EchoCancellerSettings& settings) { return WebrtcEchoCanceller::create(settings); },
      [] { return WebrtcNoiseSuppressor::create(); },
  };
}

}  // namespace murmurscope::platform::audio::echo_processor

/*
 * Opens the default input and runs a stream whose callback carries samples into a ring. start
 * works in three steps: find the device and its configuration, build ring and stream, play. The
 * first two go through with_retries, and the stream, configuration and counter members are set
 * only after the third has succeeded. From then on Capture, held by the data callback, converts
 * and pushes on the audio system's thread; it shares the drop counter with the source, and stop
 * reads that once the stream is gone.
 */
#include "platform/audio/microphone/microphone_source.h"

#include <cassert>
#include <vector>

#include "log_pipeline/log.h"
#include "platform/audio/audio_errors/stream_error_mapping.h"
#include "platform/audio/microphone/sample_conversion.h"

namespace murmurscope::platform::audio::microphone {
namespace {

using audio_errors::CaptureRuntimeError;
using audio_processor::SampleRingProducer;
using os::audio::SampleFormat;
using Kind = AudioSourceError::Kind;

// Worth retrying are a missing device and a runtime error that says the device is unavailable or
// its stream failed. Everything else, such as an unsupported format, ends with_retries at the
// first attempt. The kind is checked first, so runtime_error() is read only from a RuntimeError.
bool is_retryable(const AudioSourceError& error) {
  if (error.kind() == Kind::DeviceUnavailable) return true;
  if (error.kind() != Kind::RuntimeError) return false;
  auto runtime = error.runtime_error().kind();
  return runtime == CaptureRuntimeError::Kind::DeviceUnavailable ||
         runtime == CaptureRuntimeError::Kind::StreamError;
}

// Runs `attempt` up to kMaxAttempts times while it fails with a retryable error, logging every
// failure; no sleep after the last attempt.
template <typename Attempt>
auto with_retries(os::audio::AudioClock& clock, log::Level level, std::string_view what,
                  Attempt attempt) -> decltype(attempt()) {
  // Ten failures in a row mean nine sleeps of 300 ms, so one call adds at most 2.7 s of waiting to
  // the attempts' own time, and a start, which makes two calls, at most 5.4 s.
  for (int number = 1;; ++number) {
    auto result = attempt();
    if (result) return result;
    log::emit(level, kTarget, "{} attempt {}/{} failed: {}", what, number, kMaxAttempts,
              result.error().display());
    if (!is_retryable(result.error()) || number >= kMaxAttempts) return result;
    clock.sleep_for(kRetryDelay);
  }
}

struct DeviceAndConfig {
  std::shared_ptr<os::audio::InputDevice> device;
  os::audio::InputConfig config;
};

// Asks for the default device anew on each attempt, so one that appears in between is found. Only
// the missing device is retried; the other two failures end the start at once.
std::expected<DeviceAndConfig, AudioSourceError> open_default_device(
    os::audio::AudioSystem& audio) {
  auto device = audio.default_input_device();
  if (!device) {
    return std::unexpected(
        AudioSourceError(Kind::DeviceUnavailable, "No default input device found."));
  }
  if (!device->supports_input()) {
    return std::unexpected(
        AudioSourceError(Kind::InitializationFailed, "Input device does not support input."));
  }
  auto config = device->default_input_config();
  if (!config) {
    return std::unexpected(AudioSourceError(Kind::ConfigurationFailed, config.error().display()));
  }
  return DeviceAndConfig{std::move(device), *config};
}

// The data callback's state: the ring's producer, the drop counter and a conversion buffer that
// grows only when a block is longer than any before.
struct Capture {
  SampleRingProducer producer;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  std::vector<float> converted;

  void push(std::span<const float> samples) {
    // The ring says how many samples it took; the remainder is counted, not waited for. A block of
    // 480 of which 300 went in adds 180 to the counter.
    std::size_t pushed = producer.push(samples);
    if (pushed < samples.size()) dropped->fetch_add(samples.size() - pushed);
  }

  void on_input_data(const os::audio::InputBlock& block) {
    switch (block.format) {
      case SampleFormat::F32:
        // Already float, so the block goes to the ring without passing through the conversion
        // buffer.
        push({static_cast<const float*>(block.data), block.samples});
        return;
      case SampleFormat::I16:
        // The buffer never shrinks: after a block of 960 samples, one of 480 fills only the first
        // half. Pushing block.samples values instead of the buffer's size keeps the old second
        // half out of the ring.
        if (converted.size() < block.samples) converted.resize(block.samples);
        convert_i16({static_cast<const std::int16_t*>(block.data), block.samples}, converted);
        push({converted.data(), block.samples});
        return;
      case SampleFormat::U16:
        if (converted.size() < block.samples) converted.resize(block.samples);
        convert_u16({static_cast<const std::uint16_t*>(block.data), block.samples}, converted);
        push({converted.data(), block.samples});
        return;
      default:
        return;  // never built for other formats
    }
  }
};

bool is_supported(SampleFormat format) {
  return format == SampleFormat::I16 || format == SampleFormat::U16 || format == SampleFormat::F32;
}

struct BuiltStream {
  std::unique_ptr<os::audio::InputStream> stream;
  SampleRingConsumer consumer;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
};

}  // namespace

MicrophoneSource::MicrophoneSource(os::audio::AudioSystem& audio) : audio_(audio) {}

MicrophoneSource::~MicrophoneSource() {
  (void)stop();
  log::info(kTarget, "Microphone dropped");
}

std::expected<SampleRingConsumer, AudioSourceError> MicrophoneSource::start(
    std::size_t capacity, AudioErrorHandler on_error, log::Level attempt_level) {
  assert(capacity > 0 && "the microphone ring needs room for at least one sample");
  auto& clock = audio_.clock();
  auto opened = with_retries(clock, attempt_level, "Default input device",
                             [&] { return open_default_device(audio_); });
  if (!opened) return std::unexpected(opened.error());
  const auto& config = opened->config;

  auto built = with_retries(
      clock, attempt_level, "Input stream", [&]() -> std::expected<BuiltStream, AudioSourceError> {
        // Each attempt needs its own ring and counter, because a failed one has already moved its
        // producer into that attempt's Capture.
        auto ring = audio_processor::make_sample_ring(capacity, doorbell_);
        auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
        if (!is_supported(config.sample_format)) {
          return std::unexpected(
              AudioSourceError(Kind::UnsupportedFormat,
                               "Unsupported sample format: " +
                                   std::string(os::audio::short_name(config.sample_format))));
        }
        auto capture = std::make_shared<Capture>();
        capture->producer = std::move(ring.producer);
        capture->dropped = dropped;
        // Room for 100 ms: 48000 Hz stereo gives 48000 / 10 * 2 = 9600 floats. Blocks up to that
        // size are then converted without allocating on the audio thread.
        capture->converted.reserve(config.sample_rate / 10 * config.channels);
        // Copied, not moved: this lambda may run again, and a later attempt needs the handler too.
        auto handler = on_error;
        auto stream = opened->device->build_input_stream(
            {config.channels, config.sample_rate, config.sample_format},
            [capture](const os::audio::InputBlock& block) { capture->on_input_data(block); },
            [handler](const os::audio::AudioError& error) {
              if (handler) handler(audio_errors::map_stream_error(error));
            });
        if (!stream) return std::unexpected(audio_errors::map_build_error(stream.error()));
        return BuiltStream{std::move(*stream), std::move(ring.consumer), std::move(dropped)};
      });
  if (!built) return std::unexpected(built.error());

  // This step is outside with_retries: a stream that was built but will not play fails the start
  // at once.
  if (auto played = built->stream->play(); !played) {
    // The stream, ring and counter go with `built`; the source keeps what it had.
    return std::unexpected(AudioSourceError(CaptureRuntimeError(
        CaptureRuntimeError::Kind::Unknown,
        "Failed to start streaming from microphone: " + played.error().debug())));
  }

  // Nothing from here on can fail the start. The assignment also destroys a stream left from an
  // earlier start.
  stream_ = std::move(built->stream);
  input_config_ = config;
  dropped_samples_ = std::move(built->dropped);
  if (auto name = opened->device->name()) device_name_ = std::move(*name);
  return std::move(built->consumer);
}

std::expected<void, AudioSourceError> MicrophoneSource::stop() {
  // The counter is read only after the stream is gone, so no add can slip in between.
  stream_.reset();
  // Taking the counter out of the member makes the report happen once: a second stop, or the
  // destructor after a stop, finds none and logs nothing.
  auto dropped = std::move(dropped_samples_);
  dropped_samples_.reset();
  if (dropped) {
    if (auto count = dropped->load(); count > 0) {
      log::warn(kTarget, "Microphone: dropped {} samples due to ring buffer overflow", count);
    }
  }
  return {};
}

}  // namespace murmurscope::platform::audio::microphone

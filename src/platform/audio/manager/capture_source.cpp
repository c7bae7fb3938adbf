/*
 * Adapts the microphone source and the system-audio loopback to the one interface the capture
 * worker drives. Each adapter owns its source and forwards start, stop and the doorbell to it,
 * adding only what the interface needs: a log level remembered between starts, and a device
 * description with fallbacks. The worker sets the doorbell before the first start and asks for the
 * device after each successful one, to build its audio processor from the rate and channels.
 */
#include "platform/audio/manager/capture_source.h"

#include "platform/audio/microphone/microphone_source.h"
#include "platform/audio/system_audio/system_audio_source.h"

namespace murmurscope::platform::audio::manager {
namespace {

class MicrophoneCapture final : public CaptureSource {
 public:
  // Takes a reference and no share, so keeping the audio system alive is the caller's part.
  explicit MicrophoneCapture(os::audio::AudioSystem& audio) : source_(audio) {}
  std::expected<SampleRingConsumer, AudioSourceError> start(
      std::size_t capacity, SourceErrorForwarder forwarder) override {
    return microphone::start_microphone(source_, capacity, std::move(forwarder), attempt_level_);
  }
  // Only stored here and read by the next start, so a change does not reach a start already under
  // way.
  void set_attempt_log_level(log::Level level) override { attempt_level_ = level; }
  void set_doorbell(std::shared_ptr<base::Doorbell> doorbell) override {
    source_.set_doorbell(std::move(doorbell));
  }
  std::expected<void, AudioSourceError> stop() override {
    return microphone::stop_microphone(source_);
  }
  DeviceInfo device_info() const override {
    DeviceInfo info;
    info.device_name = source_.device_name().value_or("<unknown>");
    // Without a config, the rate and channel count keep the defaults of DeviceInfo.
    if (const auto& config = source_.input_config()) {
      info.device_sample_rate = config->sample_rate;
      info.device_channels = config->channels;
    }
    info.interleaved = true;
    return info;
  }

 private:
  microphone::MicrophoneSource source_;
  log::Level attempt_level_ = log::Level::Warn;
};

// Does not override set_attempt_log_level, so the base's empty version applies and the worker's
// level changes have no effect here.
class SystemAudioCapture final : public CaptureSource {
 public:
  SystemAudioCapture(std::shared_ptr<os::audio::AudioSystem> audio,
                     std::shared_ptr<const os::processes::ProcessTable> processes)
      : source_(std::move(audio), std::move(processes)) {}
  std::expected<SampleRingConsumer, AudioSourceError> start(
      std::size_t capacity, SourceErrorForwarder forwarder) override {
    return system_audio::start_system_audio_loopback(source_, capacity, std::move(forwarder));
  }
  void set_doorbell(std::shared_ptr<base::Doorbell> doorbell) override {
    source_.set_doorbell(std::move(doorbell));
  }
  std::expected<void, AudioSourceError> stop() override {
    return system_audio::stop_system_audio_loopback(source_);
  }
  DeviceInfo device_info() const override {
    if (const auto& info = source_.device_info()) return *info;
    // Used while the source has no device to describe; the rate and channels are then the
    // loopback's fixed format.
    return {"Unknown output device", os::audio::kLoopbackSampleRate, os::audio::kLoopbackChannels,
            true};
  }

 private:
  system_audio::SystemAudioSource source_;
};

}  // namespace

std::unique_ptr<CaptureSource> microphone_capture(os::audio::AudioSystem& audio) {
  return std::make_unique<MicrophoneCapture>(audio);
}

std::unique_ptr<CaptureSource> system_audio_capture(
    std::shared_ptr<os::audio::AudioSystem> audio,
    std::shared_ptr<const os::processes::ProcessTable> processes) {
  return std::make_unique<SystemAudioCapture>(std::move(audio), std::move(processes));
}

}  // namespace murmurscope::platform::audio::manager

// The body of the "wasapi-loopback" thread; see system_audio_source.h.
#pragma once

#include <memory>

#include "platform/audio/system_audio/system_audio_source.h"

namespace murmurscope::platform::audio::system_audio {

struct LoopbackThreadArgs {
  // Shares, so a thread detached after its join timed out still owns what it reads.
  std::shared_ptr<os::audio::AudioSystem> audio;
  std::shared_ptr<const os::processes::ProcessTable> processes;
  base::Receiver<SystemAudioSource::StopSignal> stop;
  audio_processor::SampleRingProducer producer;
  AudioErrorNotifier notifier;
  base::Sender<SystemAudioSource::StartMessage> start;
};

void loopback_capture_thread(LoopbackThreadArgs args);

// Opens and starts loopback on the endpoint: InitializationFailed or StartFailed on failure.
std::expected<std::unique_ptr<os::audio::LoopbackClient>, AudioSourceError> open_loopback_client(
    os::audio::RenderEndpoint& endpoint);

}  // namespace murmurscope::platform::audio::system_audio

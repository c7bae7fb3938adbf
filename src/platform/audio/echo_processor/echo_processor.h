// Removes the far side's voice and the background noise from the microphone. Reads the two
// 48 kHz capture rings (system audio interleaved stereo, microphone mono), gives the system
// audio to the canceller's render side and each 10 ms microphone frame to its capture side,
// then to the noise suppressor. It has no thread of its own: one thread at a time (the echo
// fan-out thread) calls process_audio. No allocation per frame: the frame buffers are reused,
// and a caller that hands the same outputs to every step allocates nothing once they have grown.
//
// Broken preconditions (a step before the rings are attached) and a canceller that cannot be
// created throw; the caller's thread ends, as its thread wrapper reports.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "platform/audio/audio_processor/sample_ring.h"
#include "platform/audio/echo_processor/echo_roles.h"

namespace murmurscope::platform::audio::echo_processor {

struct EchoOutputs {
  std::vector<float> system;              // whole 960-sample blocks, as rendered
  std::vector<float> raw_microphone;      // every frame as read, before cancellation
  std::vector<float> cleaned_microphone;  // echo-cancelled and noise-suppressed frames
  bool empty() const {
    return system.empty() && raw_microphone.empty() && cleaned_microphone.empty();
  }
};

class EchoProcessor {
 public:
  explicit EchoProcessor(EchoBackends backends = webrtc_echo_backends());

  // One step: ensure_aec, then the system half, then the microphone half, so that every system
  // block of a step reaches the canceller before the step's first microphone frame.
  EchoOutputs process_audio();
  // The same step into `outputs`, which are emptied first and keep their capacity.
  void process_audio(EchoOutputs& outputs);

  // Creates the canceller and the suppressor on first use; throws
  // "Critical: Could not instantiate AecProcessor" when either cannot be made.
  void ensure_aec();
  // Renders every whole 960-sample block in the system ring and returns them.
  std::vector<float> feed_sa_consumer();
  void feed_sa_consumer(std::vector<float>& rendered);
  // Processes the whole 480-sample frames in the microphone ring: (raw, cleaned).
  std::pair<std::vector<float>, std::vector<float>> feed_mic_consumer();
  void feed_mic_consumer(std::vector<float>& raw, std::vector<float>& cleaned);

  // The owner attaches both readers before the first step; earlier readers are released.
  void attach_ring_consumers(audio_processor::SampleRingConsumer system,
                             audio_processor::SampleRingConsumer microphone);

  bool has_aec() const { return canceller_ != nullptr; }
  // Samples waiting in the attached rings (snapshots; 0 before attach).
  std::size_t system_occupancy() const { return system_ ? system_.occupancy() : 0; }
  std::size_t microphone_occupancy() const { return microphone_ ? microphone_.occupancy() : 0; }

 private:
  EchoBackends backends_;
  std::unique_ptr<EchoCanceller> canceller_;
  std::unique_ptr<NoiseSuppressor> suppressor_;
  std::array<float, kCaptureFrameSamples> mic_frame_{};
  std::array<float, kCaptureFrameSamples> suppressor_out_{};
  std::array<float, kCaptureFrameSamples> canceller_out_{};
  std::array<float, kCaptureFrameSamples> suppressor_in_{};
  audio_processor::SampleRingConsumer system_;
  audio_processor::SampleRingConsumer microphone_;
};

}  // namespace murmurscope::platform::audio::echo_processor

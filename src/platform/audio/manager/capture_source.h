// The capture source a capture worker owns: the microphone or the system-audio loopback behind
// one face, so that one worker body serves both. Used on the worker's thread only.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>

#include "base/doorbell.h"
#include "log_pipeline/log.h"
#include "os/audio/audio_system.h"
#include "os/processes/process_table.h"
#include "platform/audio/audio_errors/audio_source_error.h"
#include "platform/audio/audio_processor/sample_ring.h"
#include "platform/audio/device_info/device_info.h"

namespace murmurscope::platform::audio::manager {

using audio_errors::AudioSourceError;
using audio_processor::SampleRingConsumer;

// Called on the source's own threads; must not wait.
using SourceErrorForwarder = std::function<void(AudioSourceError)>;

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // A new device ring of `capacity` samples fed by the started source.
  virtual std::expected<SampleRingConsumer, AudioSourceError> start(
      std::size_t capacity, SourceErrorForwarder forwarder) = 0;
  // The level of the source's own lines about failed attempts within a start (warn until set):
  // a worker that keeps retrying quiets them.
  virtual void set_attempt_log_level(log::Level) {}
  // Rung whenever the started source writes into its ring (its consumer sleeps until then).
  virtual void set_doorbell(std::shared_ptr<base::Doorbell>) {}
  virtual std::expected<void, AudioSourceError> stop() = 0;
  // The device of the last successful start.
  virtual DeviceInfo device_info() const = 0;
};

// The default input device; "<unknown>" names a device the system cannot name.
std::unique_ptr<CaptureSource> microphone_capture(os::audio::AudioSystem& audio);
// The loopback of the render endpoint the meeting plays on, owning shares of both: its loopback
// thread reads them for the whole recording, and longer if its join times out.
std::unique_ptr<CaptureSource> system_audio_capture(
    std::shared_ptr<os::audio::AudioSystem> audio,
    std::shared_ptr<const os::processes::ProcessTable> processes);

}  // namespace murmurscope::platform::audio::manager

// The real audio system on Linux: PulseAudio (also PipeWire's pulse server) through libpulse,
// one threaded mainloop for everything. The microphone is the default source, connected by
// name so the server never moves it (the capture code restarts on default changes itself);
// system audio is the monitor source of a sink; the sessions of a sink are its sink-inputs.
// Default changes come from server events and are dispatched on a notifier thread of ours.
// Every call is bounded by a time-out. Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "os/audio/audio_system.h"

namespace murmurscope::os::audio::pulse {

class ConnectionSource;
class PulseConnection;

class PulseAudioSystem final : public AudioSystem {
 public:
  // `server` empty: the environment's default server ("unix:/path/native" in tests).
  explicit PulseAudioSystem(std::string server = {});
  ~PulseAudioSystem() override;

  std::expected<void, std::string> init_thread() override { return {}; }
  void uninit_thread() override {}
  std::shared_ptr<InputDevice> default_input_device() override;
  std::expected<std::unique_ptr<DeviceEnumerator>, std::string> create_enumerator() override;
  AudioClock& clock() override { return steady_audio_clock(); }

 private:
  // The live connection, made again when the server went away.
  std::expected<std::shared_ptr<PulseConnection>, std::string> connection();

  std::shared_ptr<ConnectionSource> source_;
};

}  // namespace murmurscope::os::audio::pulse

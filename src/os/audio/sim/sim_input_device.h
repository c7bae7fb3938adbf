// A simulated capture device, by id: what it reads comes from the scripted specs at the time of
// the call, so it fails once the device is removed. Private to os/audio/sim; any thread.
#pragma once

#include <memory>
#include <string>

#include "os/audio/sim/sim_state.h"

namespace murmurscope::os::audio {

class SimInputDevice final : public InputDevice {
 public:
  SimInputDevice(std::shared_ptr<SimAudioSystem::State> state, std::string id);

  bool supports_input() const override;
  std::expected<InputConfig, AudioError> default_input_config() override;
  std::expected<std::string, AudioError> name() override;
  std::expected<std::unique_ptr<InputStream>, AudioError> build_input_stream(
      const StreamRequest& request, InputDataCallback on_data,
      StreamErrorCallback on_error) override;

 private:
  std::shared_ptr<SimAudioSystem::State> state_;
  std::string id_;
};

}  // namespace murmurscope::os::audio

/*
 * Looks its spec up by id in the shared state on each call, so a change to the script shows at
 * once. The spec pointer is good only while the state's mutex is held, and state_->call() must
 * come before that lock because it takes the same mutex.
 */
#include "os/audio/sim/sim_input_device.h"

#include <algorithm>

#include "os/audio/sim/sim_input_stream.h"

namespace murmurscope::os::audio {

SimInputDevice::SimInputDevice(std::shared_ptr<SimAudioSystem::State> state, std::string id)
    : state_(std::move(state)), id_(std::move(id)) {}

// Goes around call(), so it is neither logged nor open to injected faults; a removed device
// answers false.
bool SimInputDevice::supports_input() const {
  std::lock_guard lock(state_->mutex);
  auto* spec = state_->input_locked(id_);
  return spec && spec->supports_input;
}

std::expected<InputConfig, AudioError> SimInputDevice::default_input_config() {
  if (auto fault = state_->call(SimOp::DefaultInputConfig, id_)) {
    return std::unexpected(audio_error(*fault));
  }
  std::lock_guard lock(state_->mutex);
  auto* spec = state_->input_locked(id_);
  if (!spec) return std::unexpected(AudioError{AudioError::Kind::DeviceNotAvailable, {}});
  return spec->config;
}

std::expected<std::string, AudioError> SimInputDevice::name() {
  if (auto fault = state_->call(SimOp::DeviceName, id_)) {
    return std::unexpected(audio_error(*fault));
  }
  std::lock_guard lock(state_->mutex);
  auto* spec = state_->input_locked(id_);
  // A removed device and one scripted without a name give the same error.
  if (!spec || !spec->name) {
    return std::unexpected(AudioError{AudioError::Kind::BackendSpecific, "no name"});
  }
  return *spec->name;
}

std::expected<std::unique_ptr<InputStream>, AudioError> SimInputDevice::build_input_stream(
    const StreamRequest& request, InputDataCallback on_data, StreamErrorCallback on_error) {
  if (auto fault = state_->call(SimOp::BuildInputStream, id_)) {
    return std::unexpected(audio_error(*fault));
  }
  auto stream = std::make_shared<SimStream>();
  stream->device_id = id_;
  stream->request = request;
  stream->on_data = std::move(on_data);
  stream->on_error = std::move(on_error);
  std::lock_guard lock(state_->mutex);
  auto* spec = state_->input_locked(id_);
  if (!spec) return std::unexpected(AudioError{AudioError::Kind::DeviceNotAvailable, {}});
  // A spec with 0 block frames gets blocks of 10 ms: 44100 Hz gives 441 frames. The minimum of 1
  // covers rates under 100 Hz, where a block of 0 would keep the loop in deliver_stream from ever
  // advancing.
  stream->block_frames =
      spec->block_frames ? spec->block_frames : std::max<std::size_t>(1, request.sample_rate / 100);
  state_->streams.push_back(stream);
  // The SimInputStream destructor takes this count back down.
  ++state_->live_streams;
  return std::make_unique<SimInputStream>(state_, std::move(stream));
}

}  // namespace murmurscope::os::audio

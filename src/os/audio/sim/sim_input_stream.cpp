/*
 * Starts and ends the feeding of one SimStream, which the clock's tick reaches through a weak
 * reference in the shared state.
 */
#include "os/audio/sim/sim_input_stream.h"

namespace murmurscope::os::audio {

SimInputStream::SimInputStream(std::shared_ptr<SimAudioSystem::State> state,
                               std::shared_ptr<SimStream> stream)
    : state_(std::move(state)), stream_(std::move(stream)) {}

SimInputStream::~SimInputStream() {
  {
    // Waits for a running callback to finish; a tick that still holds the stream then sees alive
    // as false. The scope ends before the state's mutex is taken, so the two are not held
    // together.
    std::lock_guard lock(stream_->callback_mutex);
    stream_->alive = false;
  }
  std::lock_guard lock(state_->mutex);
  --state_->live_streams;
  state_->calls.push_back("release_input_stream " + stream_->device_id);
}

std::expected<void, AudioError> SimInputStream::play() {
  if (auto fault = state_->call(SimOp::Play, stream_->device_id)) {
    return std::unexpected(audio_error(*fault));
  }
  std::lock_guard lock(stream_->callback_mutex);
  stream_->playing = true;
  // Starting at the current frame keeps the time before play from arriving as a backlog: 2 s after
  // the epoch at 48 kHz this is 96000.
  stream_->next_frame =
      frame_at(state_->clock.epoch(), state_->clock.now(), stream_->request.sample_rate);
  return {};
}

}  // namespace murmurscope::os::audio

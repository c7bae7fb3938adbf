// A playing (or not yet playing) stream of a simulated capture device: the clock's steps feed
// its callback once it plays. Private to os/audio/sim; any thread.
#pragma once

#include <memory>

#include "os/audio/sim/sim_state.h"

namespace murmurscope::os::audio {

class SimInputStream final : public InputStream {
 public:
  SimInputStream(std::shared_ptr<SimAudioSystem::State> state, std::shared_ptr<SimStream> stream);
  // No callback runs after it returns.
  ~SimInputStream() override;

  std::expected<void, AudioError> play() override;

 private:
  std::shared_ptr<SimAudioSystem::State> state_;
  std::shared_ptr<SimStream> stream_;
};

}  // namespace murmurscope::os::audio

// What simulated render endpoints and capture endpoints read alike: the id, the name, the
// sessions. Private to os/audio/sim; any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "os/audio/sim/sim_state.h"

namespace murmurscope::os::audio {

class SimEndpointReads {
 public:
  SimEndpointReads(std::shared_ptr<SimAudioSystem::State> shared, std::string endpoint_id,
                   bool capture);

  std::expected<std::string, std::string> read_id() const;
  std::expected<std::string, std::string> read_friendly_name() const;
  std::expected<std::vector<AudioSession>, std::string> read_sessions(SimOp op) const;

  std::shared_ptr<SimAudioSystem::State> state;
  std::string id;

 private:
  // Null when the endpoint is gone.
  const std::optional<std::string>* name_locked() const;

  bool capture_;
};

}  // namespace murmurscope::os::audio

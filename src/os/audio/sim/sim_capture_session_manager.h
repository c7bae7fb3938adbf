// The session manager of a simulated capture device: which processes use it. Private to
// os/audio/sim; any thread.
#pragma once

#include <memory>
#include <string>

#include "os/audio/sim/sim_endpoint_reads.h"

namespace murmurscope::os::audio {

class SimCaptureSessionManager final : public CaptureSessionManager {
 public:
  SimCaptureSessionManager(std::shared_ptr<SimAudioSystem::State> state, std::string id);

  std::expected<std::vector<AudioSession>, std::string> sessions() override;

 private:
  SimEndpointReads reads_;
};

}  // namespace murmurscope::os::audio

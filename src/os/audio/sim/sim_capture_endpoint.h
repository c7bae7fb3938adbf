// A simulated capture device as the endpoint list shows it: its reads and its session manager.
// Private to os/audio/sim; any thread.
#pragma once

#include <memory>
#include <string>

#include "os/audio/sim/sim_endpoint_reads.h"

namespace murmurscope::os::audio {

class SimCaptureEndpoint final : public CaptureEndpoint {
 public:
  SimCaptureEndpoint(std::shared_ptr<SimAudioSystem::State> state, std::string id);

  std::expected<std::string, std::string> id() override;
  std::expected<std::string, std::string> friendly_name() override;
  std::expected<std::unique_ptr<CaptureSessionManager>, std::string> activate_session_manager()
      override;

 private:
  SimEndpointReads reads_;
};

}  // namespace murmurscope::os::audio

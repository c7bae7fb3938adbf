// A simulated render endpoint, by id: its reads, and the loopbacks it opens. Private to
// os/audio/sim; any thread.
#pragma once

#include <memory>
#include <string>

#include "os/audio/sim/sim_endpoint_reads.h"

namespace murmurscope::os::audio {

class SimRenderEndpoint final : public RenderEndpoint {
 public:
  SimRenderEndpoint(std::shared_ptr<SimAudioSystem::State> state, std::string id);

  std::expected<std::string, std::string> id() override;
  std::expected<std::string, std::string> friendly_name() override;
  std::expected<std::vector<AudioSession>, std::string> sessions() override;
  std::expected<std::unique_ptr<LoopbackClient>, LoopbackOpenError> open_loopback() override;

 private:
  SimEndpointReads reads_;
};

}  // namespace murmurscope::os::audio

/*
 * Answers a capture device's id and name through SimEndpointReads, and hands out a session manager
 * over the same State and id unless a fault is injected.
 */
#include "os/audio/sim/sim_capture_endpoint.h"

#include "os/audio/sim/sim_capture_session_manager.h"

namespace murmurscope::os::audio {

SimCaptureEndpoint::SimCaptureEndpoint(std::shared_ptr<SimAudioSystem::State> state, std::string id)
    : reads_(std::move(state), std::move(id), true) {}

std::expected<std::string, std::string> SimCaptureEndpoint::id() { return reads_.read_id(); }

std::expected<std::string, std::string> SimCaptureEndpoint::friendly_name() {
  return reads_.read_friendly_name();
}

std::expected<std::unique_ptr<CaptureSessionManager>, std::string>
SimCaptureEndpoint::activate_session_manager() {
  // Activation does not check that the device still exists; a removed one shows when sessions are
  // read.
  if (auto fault = reads_.state->call(SimOp::ActivateSessionManager, reads_.id)) {
    return std::unexpected(fault->text);
  }
  return std::make_unique<SimCaptureSessionManager>(reads_.state, reads_.id);
}

}  // namespace murmurscope::os::audio

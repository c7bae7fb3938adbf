/*
 * Reads a capture device's sessions through SimEndpointReads, under the CaptureSessions op so that
 * its faults stay apart from those injected for Sessions.
 */
#include "os/audio/sim/sim_capture_session_manager.h"

namespace murmurscope::os::audio {

SimCaptureSessionManager::SimCaptureSessionManager(std::shared_ptr<SimAudioSystem::State> state,
                                                   std::string id)
    : reads_(std::move(state), std::move(id), true) {}

std::expected<std::vector<AudioSession>, std::string> SimCaptureSessionManager::sessions() {
  return reads_.read_sessions(SimOp::CaptureSessions);
}

}  // namespace murmurscope::os::audio

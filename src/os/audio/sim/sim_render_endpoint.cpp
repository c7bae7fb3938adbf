/*
 * Passes the plain reads on to SimEndpointReads and opens loopbacks itself. An opened loopback is
 * registered in the shared state, where each tick finds it and queues its packets.
 */
#include "os/audio/sim/sim_render_endpoint.h"

#include "os/audio/sim/sim_loopback_client.h"

namespace murmurscope::os::audio {

SimRenderEndpoint::SimRenderEndpoint(std::shared_ptr<SimAudioSystem::State> state, std::string id)
    : reads_(std::move(state), std::move(id), false) {}

std::expected<std::string, std::string> SimRenderEndpoint::id() { return reads_.read_id(); }

std::expected<std::string, std::string> SimRenderEndpoint::friendly_name() {
  return reads_.read_friendly_name();
}

std::expected<std::vector<AudioSession>, std::string> SimRenderEndpoint::sessions() {
  return reads_.read_sessions(SimOp::Sessions);
}

std::expected<std::unique_ptr<LoopbackClient>, LoopbackOpenError>
SimRenderEndpoint::open_loopback() {
  if (auto fault = reads_.state->call(SimOp::OpenLoopback, reads_.id)) {
    // The fault also scripts the stage at which opening fails.
    return std::unexpected(LoopbackOpenError{fault->open_stage, fault->text});
  }
  auto loopback = std::make_shared<SimLoopback>();
  loopback->endpoint_id = reads_.id;
  // Only audio from the moment of opening is queued, not everything since the epoch. This is set
  // before the loopback is registered, because a tick may use it from then on.
  loopback->next_frame =
      frame_at(reads_.state->clock.epoch(), reads_.state->clock.now(), kLoopbackSampleRate);
  std::lock_guard lock(reads_.state->mutex);
  // Looked up under the same lock as the registration below, so the endpoint can't be removed
  // between the two.
  if (!reads_.state->render_locked(reads_.id)) {
    return std::unexpected(
        LoopbackOpenError{LoopbackOpenError::Stage::Initialize, "endpoint removed"});
  }
  reads_.state->loopbacks.push_back(loopback);
  // The SimLoopbackClient destructor takes this count back down.
  ++reads_.state->live_loopbacks;
  return std::make_unique<SimLoopbackClient>(reads_.state, std::move(loopback));
}

}  // namespace murmurscope::os::audio

/*
 * Reads one endpoint's id, name and sessions from the shared State, for capture or render by flag.
 * Each read first passes state->call(), where a fault can end it. Name and sessions are then
 * looked up anew, so a removed endpoint yields an error, while the id needs no lookup.
 */
#include "os/audio/sim/sim_endpoint_reads.h"

namespace murmurscope::os::audio {

SimEndpointReads::SimEndpointReads(std::shared_ptr<SimAudioSystem::State> shared,
                                   std::string endpoint_id, bool capture)
    : state(std::move(shared)), id(std::move(endpoint_id)), capture_(capture) {}

std::expected<std::string, std::string> SimEndpointReads::read_id() const {
  if (auto fault = state->call(SimOp::EndpointId, id)) return std::unexpected(fault->text);
  return id;
}

std::expected<std::string, std::string> SimEndpointReads::read_friendly_name() const {
  if (auto fault = state->call(SimOp::FriendlyName, id)) return std::unexpected(fault->text);
  std::lock_guard lock(state->mutex);
  auto name = name_locked();
  // A null pointer means the endpoint is gone, an empty optional that it has no name; both give
  // this error.
  if (!name || !*name) return std::unexpected(std::string("no friendly name"));
  return **name;
}

std::expected<std::vector<AudioSession>, std::string> SimEndpointReads::read_sessions(
    SimOp op) const {
  if (auto fault = state->call(op, id)) return std::unexpected(fault->text);
  std::lock_guard lock(state->mutex);
  // Tests only that the endpoint exists; one without a name still lists its sessions.
  if (!name_locked())
    return std::unexpected(std::string(capture_ ? "device removed" : "endpoint removed"));
  std::vector<AudioSession> out;
  auto it = state->sessions.find(id);
  if (it != state->sessions.end()) {
    for (const auto& session : it->second)
      out.push_back({session.state, session.pid, session.process_binary, session.app_id});
  }
  return out;
}

// The pointer leads into State's own spec, so use it only while the mutex is held.
const std::optional<std::string>* SimEndpointReads::name_locked() const {
  if (capture_) {
    auto* spec = state->input_locked(id);
    return spec ? &spec->name : nullptr;
  }
  auto* spec = state->render_locked(id);
  return spec ? &spec->name : nullptr;
}

}  // namespace murmurscope::os::audio

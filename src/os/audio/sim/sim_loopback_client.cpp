/*
 * Reads the packet queue that deliver_loopback fills on each tick. The client owns the SimLoopback
 * while the state refers to it weakly, so destroying the client also ends the feeding.
 */
#include "os/audio/sim/sim_loopback_client.h"

namespace murmurscope::os::audio {

SimLoopbackClient::SimLoopbackClient(std::shared_ptr<SimAudioSystem::State> state,
                                     std::shared_ptr<SimLoopback> loopback)
    : state_(std::move(state)), loopback_(std::move(loopback)) {}

SimLoopbackClient::~SimLoopbackClient() {
  std::lock_guard lock(state_->mutex);
  --state_->live_loopbacks;
  state_->calls.push_back("release_loopback " + loopback_->endpoint_id);
}

bool SimLoopbackClient::wait(std::chrono::milliseconds timeout) {
  auto ready = [this] {
    std::lock_guard lock(loopback_->mutex);
    // A removed endpoint counts as ready, so the caller stops waiting and learns of the removal
    // from read.
    return loopback_->gone || !loopback_->queue.empty();
  };
  return state_->clock.wait_until(state_->clock.now() + timeout, ready);
}

std::expected<void, LoopbackReadError> SimLoopbackClient::read(
    const std::function<void(const LoopbackPacket&)>& on_packet) {
  if (auto fault = state_->call(SimOp::LoopbackRead, loopback_->endpoint_id)) {
    // The false marks an injected failure as something other than a removed endpoint, which is
    // reported with true below.
    return std::unexpected(LoopbackReadError{false, fault->text});
  }
  std::deque<SimLoopback::Packet> packets;
  {
    std::lock_guard lock(loopback_->mutex);
    // Checked before the swap, so packets still queued when the endpoint goes are not delivered.
    if (loopback_->gone) {
      return std::unexpected(LoopbackReadError{true, "the endpoint was removed"});
    }
    // Taking the whole queue at once lets on_packet run without the lock, so a tick can queue more
    // packets meanwhile; those wait for the next read.
    packets.swap(loopback_->queue);
  }
  for (const auto& packet : packets) on_packet(LoopbackPacket{packet.samples, packet.silent});
  return {};
}

std::expected<void, std::string> SimLoopbackClient::stop() {
  if (auto fault = state_->call(SimOp::LoopbackStop, loopback_->endpoint_id)) {
    return std::unexpected(fault->text);
  }
  return {};
}

}  // namespace murmurscope::os::audio

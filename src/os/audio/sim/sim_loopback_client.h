// An open loopback of a simulated render endpoint: it reads the packets the clock's steps queued
// and fails as "device gone" once the endpoint is removed. Private to os/audio/sim; one reader.
#pragma once

#include <memory>

#include "os/audio/sim/sim_state.h"

namespace murmurscope::os::audio {

class SimLoopbackClient final : public LoopbackClient {
 public:
  SimLoopbackClient(std::shared_ptr<SimAudioSystem::State> state,
                    std::shared_ptr<SimLoopback> loopback);
  ~SimLoopbackClient() override;

  // Until a packet waits or the endpoint is gone, at most `timeout` on the sim clock.
  bool wait(std::chrono::milliseconds timeout) override;
  std::expected<void, LoopbackReadError> read(
      const std::function<void(const LoopbackPacket&)>& on_packet) override;
  std::expected<void, std::string> stop() override;

 private:
  std::shared_ptr<SimAudioSystem::State> state_;
  std::shared_ptr<SimLoopback> loopback_;
};

}  // namespace murmurscope::os::audio

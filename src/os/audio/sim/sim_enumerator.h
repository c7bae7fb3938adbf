// The device enumerator of the simulated system: default and active render endpoints, active
// capture endpoints, default-change subscriptions and capture-change doorbells. Private to
// os/audio/sim; any thread.
#pragma once

#include <memory>
#include <vector>

#include "os/audio/sim/sim_state.h"

namespace murmurscope::os::audio {

class SimEnumerator final : public DeviceEnumerator {
 public:
  explicit SimEnumerator(std::shared_ptr<SimAudioSystem::State> state);

  std::expected<std::shared_ptr<RenderEndpoint>, std::string> default_render(Role role) override;
  std::expected<std::vector<std::shared_ptr<RenderEndpoint>>, std::string> active_render_endpoints()
      override;
  std::expected<std::vector<std::shared_ptr<CaptureEndpoint>>, std::string>
  active_capture_endpoints() override;
  std::expected<std::unique_ptr<Subscription>, std::string> subscribe_default_changes(
      DefaultChangeCallback callback) override;
  bool watch_capture_changes(std::shared_ptr<base::Doorbell> doorbell) override;

 private:
  std::shared_ptr<SimAudioSystem::State> state_;
};

}  // namespace murmurscope::os::audio

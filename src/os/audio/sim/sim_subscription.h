// A default-change subscription on the simulated system: after unsubscribe() (or the
// destructor) its callback is never called again, even when the unregistration failed.
// Private to os/audio/sim; the owner's thread.
#pragma once

#include <memory>

#include "os/audio/sim/sim_state.h"

namespace murmurscope::os::audio {

class SimSubscription final : public Subscription {
 public:
  SimSubscription(std::shared_ptr<SimAudioSystem::State> state,
                  std::shared_ptr<SimSubscriber> subscriber);
  ~SimSubscription() override;

  std::expected<void, std::string> unsubscribe() override;

 private:
  std::shared_ptr<SimAudioSystem::State> state_;
  std::shared_ptr<SimSubscriber> subscriber_;
  bool done_ = false;
};

}  // namespace murmurscope::os::audio

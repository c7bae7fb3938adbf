/*
 * Ends a default-change registration once, either explicitly or on destruction; later calls
 * succeed without doing anything.
 */
#include "os/audio/sim/sim_subscription.h"

namespace murmurscope::os::audio {

SimSubscription::SimSubscription(std::shared_ptr<SimAudioSystem::State> state,
                                 std::shared_ptr<SimSubscriber> subscriber)
    : state_(std::move(state)), subscriber_(std::move(subscriber)) {}

SimSubscription::~SimSubscription() { (void)unsubscribe(); }

std::expected<void, std::string> SimSubscription::unsubscribe() {
  if (done_) return {};
  done_ = true;
  // Called before the subscriber's lock is taken, as it may sleep a scripted delay.
  auto fault = state_->call(SimOp::Unsubscribe);
  // Like the system's, a failed unregistration still never calls back afterwards.
  std::lock_guard lock(subscriber_->mutex);
  subscriber_->alive = false;
  // Frees whatever the callback captured, even while a notify still holds the subscriber.
  subscriber_->callback = nullptr;
  if (fault) return std::unexpected(fault->text);
  return {};
}

}  // namespace murmurscope::os::audio

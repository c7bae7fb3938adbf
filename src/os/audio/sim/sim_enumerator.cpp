/*
 * Answers from the scripted lists in the shared state and hands out endpoints that hold that state
 * and an id, not a copy of the spec. A method that can fail goes through state_->call() first,
 * which logs the call and may return an injected fault, and locks the state's mutex only
 * afterwards, because call() takes the same non-recursive mutex.
 */
#include "os/audio/sim/sim_enumerator.h"

#include "os/audio/sim/sim_capture_endpoint.h"
#include "os/audio/sim/sim_render_endpoint.h"
#include "os/audio/sim/sim_subscription.h"

namespace murmurscope::os::audio {

SimEnumerator::SimEnumerator(std::shared_ptr<SimAudioSystem::State> state)
    : state_(std::move(state)) {}

std::expected<std::shared_ptr<RenderEndpoint>, std::string> SimEnumerator::default_render(
    Role role) {
  // The role name is the logged target, so a fault can be aimed at one role; a role other than the
  // first two logs as multimedia.
  const char* role_name = role == Role::Console          ? "console"
                          : role == Role::Communications ? "communications"
                                                         : "multimedia";
  if (auto fault = state_->call(SimOp::DefaultRender, role_name)) {
    return std::unexpected(fault->text);
  }
  std::lock_guard lock(state_->mutex);
  auto it = state_->default_render.find(role);
  // A default that names an endpoint absent from the renders list gives the same error as no
  // default at all.
  if (it == state_->default_render.end() || !state_->render_locked(it->second)) {
    return std::unexpected(std::string("Element not found."));
  }
  return std::make_shared<SimRenderEndpoint>(state_, it->second);
}

std::expected<std::vector<std::shared_ptr<RenderEndpoint>>, std::string>
SimEnumerator::active_render_endpoints() {
  if (auto fault = state_->call(SimOp::ActiveRenderEndpoints)) {
    return std::unexpected(fault->text);
  }
  std::lock_guard lock(state_->mutex);
  std::vector<std::shared_ptr<RenderEndpoint>> out;
  for (const auto& spec : state_->renders) {
    if (!spec.active) continue;
    out.push_back(std::make_shared<SimRenderEndpoint>(state_, spec.id));
  }
  return out;
}

std::expected<std::vector<std::shared_ptr<CaptureEndpoint>>, std::string>
SimEnumerator::active_capture_endpoints() {
  if (auto fault = state_->call(SimOp::ActiveCaptureEndpoints)) {
    return std::unexpected(fault->text);
  }
  std::lock_guard lock(state_->mutex);
  std::vector<std::shared_ptr<CaptureEndpoint>> out;
  for (const auto& spec : state_->inputs) {
    if (spec.active && spec.supports_input)
      out.push_back(std::make_shared<SimCaptureEndpoint>(state_, spec.id));
  }
  return out;
}

std::expected<std::unique_ptr<Subscription>, std::string> SimEnumerator::subscribe_default_changes(
    DefaultChangeCallback callback) {
  if (auto fault = state_->call(SimOp::Subscribe)) return std::unexpected(fault->text);
  auto subscriber = std::make_shared<SimSubscriber>();
  subscriber->callback = std::move(callback);
  std::lock_guard lock(state_->mutex);
  // The list keeps a weak reference and the returned subscription the owning one. The callback is
  // set before this, since a notify may pick the subscriber up as soon as the lock is released.
  state_->subscribers.push_back(subscriber);
  return std::make_unique<SimSubscription>(state_, std::move(subscriber));
}

bool SimEnumerator::watch_capture_changes(std::shared_ptr<base::Doorbell> doorbell) {
  std::lock_guard lock(state_->mutex);
  // Held weakly, so the caller must keep the doorbell alive; the next ring drops an expired one.
  state_->capture_watchers.push_back(std::move(doorbell));
  return true;
}

}  // namespace murmurscope::os::audio

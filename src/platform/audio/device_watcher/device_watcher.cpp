/*
 * Turns the system's default-device notifications into debounced calls to a capture worker. A
 * watcher prepares the audio system for its thread, and registering links a new client to a
 * subscription of a new enumerator. The three registration members are set together and emptied
 * together, and enumerator_ alone tells whether a registration exists. Notifications reach the
 * client and not the watcher, so only the client needs a lock.
 */
#include "platform/audio/device_watcher/device_watcher.h"

#include "log_pipeline/log.h"

namespace murmurscope::platform::audio::device_watcher {

using Kind = DeviceWatcherError::Kind;

// The clock is kept by reference and has to outlive the client.
DeviceNotificationClient::DeviceNotificationClient(os::audio::AudioClock& clock,
                                                   std::function<void()> callback,
                                                   os::audio::Flow flow)
    : clock_(clock), callback_(std::move(callback)), flow_(flow) {}

void DeviceNotificationClient::on_default_device_changed(os::audio::Flow flow, os::audio::Role,
                                                         const std::string&) {
  // The role and the device are not looked at: the worker restarts on whatever is default then.
  if (flow == os::audio::Flow::All || flow != flow_) return;
  const auto now = clock_.now();
  {
    std::lock_guard lock(mutex_);
    // A dropped change does not move last_change_, so the window runs from the last accepted one:
    // of changes at 0, 300 and 600 ms, the first and the third get through. A gap of exactly 500
    // ms is enough.
    if (last_change_ && now - *last_change_ < kDebounce) return;
    last_change_ = now;
  }
  // Outside the lock: the worker's callback may wait for room in its command channel.
  if (callback_) callback_();
}

std::expected<DeviceWatcher, DeviceWatcherError> DeviceWatcher::create(
    os::audio::AudioSystem& audio) {
  if (auto init = audio.init_thread(); !init) {
    auto text = "Could not initialize COM windows library for current thread: " + init.error();
    log::error(kTarget, "{}", text);
    return std::unexpected(DeviceWatcherError(Kind::InitFailed, std::move(text)));
  }
  log::info(kTarget, "Initialized Windows COM library functions.");
  DeviceWatcher watcher(audio);
  // Set only after init_thread succeeded, so that the destructor undoes exactly what was done.
  watcher.thread_initialized_ = true;
  return watcher;
}

// Clearing the other's flag passes on the duty to call uninit_thread, which would otherwise run
// twice. The moved-from watcher has no enumerator left, so its destructor unregisters nothing.
DeviceWatcher::DeviceWatcher(DeviceWatcher&& other) noexcept
    : audio_(other.audio_),
      thread_initialized_(std::exchange(other.thread_initialized_, false)),
      enumerator_(std::move(other.enumerator_)),
      client_(std::move(other.client_)),
      subscription_(std::move(other.subscription_)) {}

DeviceWatcher::~DeviceWatcher() {
  (void)unregister_watcher();
  subscription_.reset();
  client_.reset();
  enumerator_.reset();
  // Last, because COM objects have to be released while COM is still initialized on their thread.
  if (thread_initialized_) audio_->uninit_thread();
}

std::expected<void, DeviceWatcherError> DeviceWatcher::register_watcher(
    std::function<void()> callback, os::audio::Flow flow) {
  // An error here ends the registration, but the old members are already emptied, so another call
  // starts afresh.
  if (auto unregistered = unregister_watcher(); !unregistered) return unregistered;
  auto client =
      std::make_shared<DeviceNotificationClient>(audio_->clock(), std::move(callback), flow);
  auto enumerator = audio_->create_enumerator();
  if (!enumerator) {
    return std::unexpected(DeviceWatcherError(
        Kind::SubscribeError, "Failed to create MMDeviceEnumerator: " + enumerator.error()));
  }
  // The callback shares ownership of the client and does not refer to the watcher, so the watcher
  // can be moved while registered.
  auto subscription =
      (*enumerator)
          ->subscribe_default_changes(
              [client](os::audio::Flow changed_flow, os::audio::Role role, const std::string& id) {
                client->on_default_device_changed(changed_flow, role, id);
              });
  if (!subscription) {
    log::warn(kTarget, "Failed to register Windows endpoint notification callback: {}",
              subscription.error());
    return std::unexpected(DeviceWatcherError(Kind::SubscribeError, subscription.error()));
  }
  log::info(kTarget, "Registered Windows endpoint notification callback successfully");
  // Stored only when every step has succeeded; an earlier return leaves the watcher unregistered.
  enumerator_ = std::move(*enumerator);
  client_ = std::move(client);
  subscription_ = std::move(*subscription);
  return {};
}

std::expected<void, DeviceWatcherError> DeviceWatcher::unregister_watcher() {
  // The members are emptied before anything can fail, so whatever the result, a second call finds
  // nothing registered. The locals are destroyed in reverse order: subscription, client,
  // enumerator.
  auto enumerator = std::move(enumerator_);
  enumerator_.reset();
  if (!enumerator) return {};
  auto client = std::move(client_);
  auto subscription = std::move(subscription_);
  client_.reset();
  subscription_.reset();
  if (!client || !subscription) {
    return std::unexpected(DeviceWatcherError(
        Kind::UnsubscribeError,
        "Notification client missing while device enumerator is still registered"));
  }
  auto result = subscription->unsubscribe();
  if (result) {
    log::info(kTarget, "Unregistered Windows endpoint notification callback successfully");
    return {};
  }
  log::warn(kTarget, "Failed to unregister Windows endpoint notification callback: {}",
            result.error());
  return std::unexpected(DeviceWatcherError(Kind::UnsubscribeError, result.error()));
}

}  // namespace murmurscope::platform::audio::device_watcher

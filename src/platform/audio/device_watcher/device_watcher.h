// The default-device watcher of a capture worker: calls the worker back when the system's
// default device of the worker's data flow changes, ignoring changes within 500 ms of the last
// accepted one. It also prepares the audio system on the worker's thread for its lifetime.
//
// Threads: create, register, unregister and the destructor run on the worker's thread. The
// callback runs on a thread of the audio system's notifier, never under the watcher's lock.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/audio/audio_system.h"
#include "platform/audio/audio_errors/device_watcher_error.h"

namespace murmurscope::platform::audio::device_watcher {

inline constexpr std::string_view kTarget = "Murmurscope::platform::audio::device_watcher::windows";
inline constexpr auto kDebounce = std::chrono::milliseconds(500);

using audio_errors::DeviceWatcherError;

// The registered client: filters by flow and debounces. Callable from any thread.
class DeviceNotificationClient {
 public:
  DeviceNotificationClient(os::audio::AudioClock& clock, std::function<void()> callback,
                           os::audio::Flow flow);
  void on_default_device_changed(os::audio::Flow flow, os::audio::Role role,
                                 const std::string& device_id);

 private:
  os::audio::AudioClock& clock_;
  std::function<void()> callback_;
  const os::audio::Flow flow_;
  std::mutex mutex_;
  std::optional<os::audio::AudioClock::TimePoint> last_change_;
};

class DeviceWatcher {
 public:
  // Prepares the audio system on this thread; failure is logged and returned as InitFailed.
  static std::expected<DeviceWatcher, DeviceWatcherError> create(os::audio::AudioSystem& audio);

  DeviceWatcher(DeviceWatcher&& other) noexcept;
  DeviceWatcher& operator=(DeviceWatcher&&) = delete;
  // Unregisters (ignoring the result) and balances the thread preparation.
  ~DeviceWatcher();

  // Replaces any earlier registration. `flow` is Render or Capture.
  std::expected<void, DeviceWatcherError> register_watcher(std::function<void()> callback,
                                                           os::audio::Flow flow);
  // Nothing registered: succeeds quietly.
  std::expected<void, DeviceWatcherError> unregister_watcher();

 private:
  explicit DeviceWatcher(os::audio::AudioSystem& audio) : audio_(&audio) {}

  os::audio::AudioSystem* audio_;
  bool thread_initialized_ = false;
  std::unique_ptr<os::audio::DeviceEnumerator> enumerator_;
  std::shared_ptr<DeviceNotificationClient> client_;
  std::unique_ptr<os::audio::Subscription> subscription_;
};

}  // namespace murmurscope::platform::audio::device_watcher

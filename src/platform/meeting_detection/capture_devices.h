// The capture endpoints that meeting detection watches, each with its session manager, and the
// collection of every capture session into one state per process. Used by the detector thread
// only; the endpoint enumeration runs at most once a second (less often while it keeps failing),
// the sessions are read every poll.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "os/audio/audio_system.h"

namespace murmurscope::platform::meeting_detection {

// In order of precedence: a process with any active session is Active.
enum class CaptureSessionState { Active, Inactive, Expired };

using Clock = os::audio::AudioClock;
using SessionMap = std::unordered_map<std::uint32_t, CaptureSessionState>;

struct WatchedCaptureDevice {
  std::string device_id;
  std::unique_ptr<os::audio::CaptureSessionManager> session_manager;
};

struct WatchedDeviceList {
  std::vector<WatchedCaptureDevice> devices;
  std::optional<Clock::TimePoint> last_refresh;  // none at first and after a device was lost
  int listing_failures = 0;                      // failed enumerations in a row
  std::optional<Clock::TimePoint> next_listing;  // none unless the last enumeration failed
};

// Brings the list up to date unless it was refreshed less than a second before `now`, or an
// enumeration failed and its back-off has not passed.
std::expected<void, std::string> refresh_capture_devices(WatchedDeviceList& list,
                                                         os::audio::DeviceEnumerator& enumerator,
                                                         Clock::TimePoint now);

enum class CollectFailure {
  // No watched device could be read, or no device is watched and the enumeration that would
  // tell whether there are any failed: a failed poll.
  Failed,
  // No device is watched, the last enumeration failed and its back-off has not passed: nothing
  // was read and nothing was tried, so the poll neither fails nor succeeds.
  Waiting,
};

// One state per process over every watched device. A device that cannot be read is dropped,
// the list refreshed at once and the sessions read once more.
std::expected<SessionMap, CollectFailure> collect_capture_sessions(
    WatchedDeviceList& list, os::audio::DeviceEnumerator& enumerator, Clock::TimePoint now);

}  // namespace murmurscope::platform::meeting_detection

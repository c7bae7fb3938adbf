// The capture endpoints that meeting detection watches, each with its session manager, and the
// collection of every capture session into one state per process. Used by the detector thread
// only; the endpoint enumeration runs at most once a second, the sessions are read every poll.
// An audio server that is away gives polls that read nothing, so detection goes on when it is
// back.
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
#include "os/processes/process_table.h"

namespace murmurscope::platform::meeting_detection {

// In order of precedence: a process with any active session is Active.
enum class CaptureSessionState { Active, Inactive, Expired };

using Clock = os::audio::AudioClock;
using SessionMap = std::unordered_map<std::uint32_t, CaptureSessionState>;

struct WatchedCaptureDevice {
  std::string device_id;
  std::unique_ptr<os::audio::CaptureSessionManager> session_manager;
};

// What the streams of the last collection said of their programs, by process id.
using StreamPrograms = std::unordered_map<std::uint32_t, os::processes::StreamProgram>;

struct WatchedDeviceList {
  std::vector<WatchedCaptureDevice> devices;
  std::optional<Clock::TimePoint> last_refresh;  // none at first and after a device was lost
  std::optional<std::string> listing_error;      // the last enumeration's failure, while it lasts
  StreamPrograms programs;
};

// Brings the list up to date unless it was refreshed less than a second before `now`.
std::expected<void, std::string> refresh_capture_devices(WatchedDeviceList& list,
                                                         os::audio::DeviceEnumerator& enumerator,
                                                         Clock::TimePoint now);

enum class CollectFailure {
  Failed,  // watched devices, none of which could be read: a failed poll
};

// One state per process over every watched device. A device that cannot be read is dropped,
// the list refreshed at once and the sessions read once more.
std::expected<SessionMap, CollectFailure> collect_capture_sessions(
    WatchedDeviceList& list, os::audio::DeviceEnumerator& enumerator, Clock::TimePoint now);

}  // namespace murmurscope::platform::meeting_detection

// The detector thread "murmurscope-meeting-detector": starts at once (also while no audio
// server answers yet), polls the capture sessions, reports changes through the meeting report,
// and gives up after the fifth failed poll in a row (a poll that reaches no server reads nothing
// and does not fail). Between polls it sleeps until the audio system tells of a change to the
// capture devices or their sessions, until a grace ends, or kQuietPoll at most (what a change
// the system does not tell of waits for: a capturing process that exits, a server that stopped
// answering or came up); never less than kPollSleep after a poll. A backend that cannot tell of
// changes, and a failed poll, get the next poll after kPollSleep. The handle holds its stop
// channel, whose stop wakes the thread. Every wait on the thread is bounded: the start
// confirmation and the join; a wait that runs out is logged and the thread is left to end by
// itself.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/doorbell.h"
#include "base/named_thread.h"
#include "os/audio/audio_system.h"
#include "os/processes/process_table.h"
#include "os/processes/window_list.h"
#include "os/ui_automation/ui_automation.h"
#include "platform/tabs/meeting_patterns.h"
#include "shell/core/app/app_handle.h"

namespace murmurscope::platform::meeting_detection {

inline constexpr std::string_view kThreadName = "murmurscope-meeting-detector";
inline constexpr std::chrono::milliseconds kPollSleep{200};
inline constexpr std::chrono::milliseconds kQuietPoll{2000};
inline constexpr int kMaxConsecutiveFailures = 4;  // the next failure ends the thread
inline constexpr std::string_view kFallbackExeName = "Murmurscope.exe";

// The start-up waits on the audio server, each of whose calls is bounded on its own; these
// bound the whole start-up and the end of a poll.
struct DetectorBounds {
  std::chrono::milliseconds start{10'000};
  std::chrono::milliseconds join{5'000};
};

// What the detector reads the system through; main picks the backends.
struct DetectionServices {
  std::shared_ptr<os::audio::AudioSystem> audio;  // its clock times the polls and the grace
  std::shared_ptr<os::processes::ProcessTable> processes;
  std::shared_ptr<os::processes::WindowList> windows;
  std::shared_ptr<os::ui_automation::UiAutomation> automation;
  std::shared_ptr<const tabs::MeetingUrlMatcher> meeting_urls;
  std::function<std::chrono::system_clock::time_point()> utc_now = [] {
    return std::chrono::system_clock::now();
  };
};

// Closed by a stop message or when the last holder of the sending side goes; closing rings the
// detector's doorbell.
class StopChannel {
 public:
  void close() {
    closed_.store(true, std::memory_order_release);
    doorbell_->ring();
  }
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // What the detector sleeps on: rung by the stop and by the audio system's changes.
  const std::shared_ptr<base::Doorbell>& doorbell() const { return doorbell_; }

 private:
  std::atomic<bool> closed_{false};
  const std::shared_ptr<base::Doorbell> doorbell_ = std::make_shared<base::Doorbell>();
};

// Registered as application state for the rest of the run; holding it keeps the stop channel
// open. Dropping it stops the thread and waits for it at most `join_bound` (on the detector
// thread itself, not at all).
class MeetingDetector {
 public:
  explicit MeetingDetector(std::chrono::milliseconds join_bound = DetectorBounds{}.join)
      : stop_(std::make_shared<StopChannel>()), join_bound_(join_bound) {}
  ~MeetingDetector();
  MeetingDetector(const MeetingDetector&) = delete;
  MeetingDetector& operator=(const MeetingDetector&) = delete;

  std::shared_ptr<const StopChannel> stop_receiver() const { return stop_; }
  void set_thread(base::NamedThread thread);
  bool has_thread() const;
  // Sends the stop message.
  void stop() { stop_->close(); }
  // For tests and orderly ends: waits at most `bound` for the thread.
  std::expected<void, base::JoinError> join_for(std::chrono::milliseconds bound);

 private:
  std::shared_ptr<StopChannel> stop_;
  const std::chrono::milliseconds join_bound_;
  mutable std::mutex mutex_;
  std::optional<base::NamedThread> thread_;
};

// The file name of the running program's executable; on failure a line on stderr and
// "Murmurscope.exe".
std::string current_exe_name(const os::processes::ProcessTable& processes);

// Starts the thread and waits at most `start_bound` for its start-up; the thread, or the
// start-up's error text. A thread that does not confirm in time ends when its start-up returns.
std::expected<base::NamedThread, std::string> spawn_meeting_detector(
    std::shared_ptr<const StopChannel> stop, DetectionServices services, shell::AppHandle app,
    std::string own_exe, std::chrono::milliseconds start_bound = DetectorBounds{}.start);

}  // namespace murmurscope::platform::meeting_detection

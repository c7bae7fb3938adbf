#include "platform/meeting_detection/meeting_detector.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "platform/meeting_detection/capture_devices.h"
#include "platform/meeting_detection/detector_core.h"
#include "platform/meeting_detection/log_target.h"
#include "platform/meeting_detection/meeting_report.h"

namespace murmurscope::platform::meeting_detection {
namespace {

using StartResult = std::expected<void, std::string>;

class ThreadInit {
 public:
  explicit ThreadInit(os::audio::AudioSystem& audio) : audio_(audio) {}
  ~ThreadInit() { audio_.uninit_thread(); }
  ThreadInit(const ThreadInit&) = delete;
  ThreadInit& operator=(const ThreadInit&) = delete;

 private:
  os::audio::AudioSystem& audio_;
};

// `abandoned`: the starter stopped waiting for the confirmation, so nobody holds this thread.
void meeting_detector_thread(std::promise<StartResult> started,
                             std::shared_ptr<const StopChannel> stop,
                             const std::atomic<bool>& abandoned, const DetectionServices& services,
                             const shell::WeakAppHandle& app, const std::string& own_exe) {
  os::audio::AudioSystem& audio = *services.audio;
  if (auto init = audio.init_thread(); !init) {
    started.set_value(std::unexpected(init.error()));
    return;
  }
  ThreadInit apartment(audio);
  auto enumerator = audio.create_enumerator();
  if (!enumerator) {
    started.set_value(std::unexpected(enumerator.error()));
    return;
  }
  Clock& clock = audio.clock();
  WatchedDeviceList devices;
  // An audio server that is not up yet (a start at login can come first) fails no start: the
  // polls find its devices once it answers.
  if (auto refreshed = refresh_capture_devices(devices, **enumerator, clock.now()); !refreshed) {
    log::warn(kTarget, "Failed to list capture devices: {}", refreshed.error());
    devices.listing_error = refreshed.error();
  }

  StartedProcessNames started_names;
  ReportContext report{*services.processes,
                       {*services.windows, *services.processes, *services.automation},
                       *services.meeting_urls,
                       services.utc_now,
                       [&app](std::string_view event, const nlohmann::ordered_json& payload) {
                         shell::AppHandle live = app.upgrade();
                         if (live.valid()) (void)live.emit_ordered(event, payload);
                       },
                       &started_names,
                       &devices.programs};
  DetectorCore core(clock, [&](std::uint32_t pid, bool is_start) {
    report_session_change(report, pid, is_start, own_exe);
  });
  base::Doorbell& doorbell = *stop->doorbell();
  const bool told_of_changes = (*enumerator)->watch_capture_changes(stop->doorbell());
  started.set_value({});

  int failures = 0;
  while (!stop->closed() && !abandoned.load(std::memory_order_acquire)) {
    const auto polled = clock.now();
    auto sessions = collect_capture_sessions(devices, **enumerator, polled);
    if (sessions) {
      core.apply(*sessions);
      failures = 0;
    } else if (++failures > kMaxConsecutiveFailures) {
      log::error(kTarget,
                 "Meeting detector thread exiting: too many consecutive errors reading capture "
                 "sessions");
      return;
    }
    auto due = polled + kPollSleep;
    if (told_of_changes && failures == 0) {
      due = polled + kQuietPoll;
      if (auto deadline = core.next_deadline_after(polled)) due = std::min(due, *deadline);
    }
    // A change is looked at once kPollSleep has passed since the last poll: a burst of them
    // costs no more polls than the clock would.
    bool changed = false;
    while (!stop->closed()) {
      const auto now = clock.now();
      const auto until = changed ? std::min(due, polled + kPollSleep) : due;
      if (now >= until) break;
      if (clock.wait_for_ring_until(doorbell, until)) changed = true;
    }
  }
}

}  // namespace

MeetingDetector::~MeetingDetector() {
  stop_->close();
  std::lock_guard lock(mutex_);
  if (!thread_ || !thread_->joinable()) return;
  // Dropped on the detector thread itself, the handle is detached at once (NotJoinable): the
  // thread ends at its next look at the stop channel.
  if (auto joined = thread_->join_for(join_bound_);
      !joined && joined.error() == base::JoinError::TimedOut)
    log::error(kTarget, "The meeting detector thread did not end within {} ms; it ends on its own",
               join_bound_.count());
}

void MeetingDetector::set_thread(base::NamedThread thread) {
  std::lock_guard lock(mutex_);
  thread_ = std::move(thread);
}

bool MeetingDetector::has_thread() const {
  std::lock_guard lock(mutex_);
  return thread_.has_value();
}

std::expected<void, base::JoinError> MeetingDetector::join_for(std::chrono::milliseconds bound) {
  std::lock_guard lock(mutex_);
  if (!thread_) return std::unexpected(base::JoinError::NotJoinable);
  return thread_->join_for(bound);
}

std::string current_exe_name(const os::processes::ProcessTable& processes) {
  auto name = processes.current_exe_name();
  if (name) return *name;
  std::fprintf(stderr, "Failed to get current executable path: %s\n", name.error().c_str());
  return std::string(kFallbackExeName);
}

std::expected<base::NamedThread, std::string> spawn_meeting_detector(
    std::shared_ptr<const StopChannel> stop, DetectionServices services, shell::AppHandle app,
    std::string own_exe, std::chrono::milliseconds start_bound) {
  if (!services.audio || !services.processes || !services.windows || !services.automation ||
      !services.meeting_urls)
    return std::unexpected(std::string("the detection services are not all available"));
  std::promise<StartResult> started;
  auto confirmation = started.get_future();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto thread = base::spawn_named(
      std::string(kThreadName),
      [started = std::make_shared<std::promise<StartResult>>(std::move(started)),
       stop = std::move(stop), abandoned, services = std::move(services), weak = app.downgrade(),
       own_exe = std::move(own_exe)]() mutable {
        meeting_detector_thread(std::move(*started), stop, *abandoned, services, weak, own_exe);
      });
  if (!thread) return std::unexpected(thread.error());
  if (confirmation.wait_for(start_bound) != std::future_status::ready) {
    abandoned->store(true, std::memory_order_release);
    thread->detach();
    return std::unexpected(fmt::format("the detector thread did not confirm its start within {} ms",
                                       start_bound.count()));
  }
  StartResult result;
  try {
    result = confirmation.get();
  } catch (const std::future_error&) {
    result = std::unexpected(std::string("receiving on a closed channel"));
  }
  if (!result) {
    // It has sent its error and is ending.
    if (auto joined = thread->join_for(start_bound); !joined) {
      log::error(kTarget, "The meeting detector thread did not end after its failed start ({})",
                 base::join_error_text(joined.error()));
    }
    return std::unexpected(result.error());
  }
  return std::move(*thread);
}

}  // namespace murmurscope::platform::meeting_detection

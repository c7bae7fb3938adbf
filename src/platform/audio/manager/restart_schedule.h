// When a capture worker whose source could not be started again tries once more: soon at
// first, then less often up to a cap, so a source that comes back (an audio server that
// restarted) is found again within a few seconds and one that stays away costs little. It also
// says when an outage has lasted long enough to be reported. Pure: time is given. One thread
// (the worker's).
#pragma once

#include <chrono>
#include <optional>

namespace murmurscope::platform::audio::manager {

class RestartSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kFirstRetry = std::chrono::milliseconds(250);
  static constexpr Clock::duration kMaxRetry = std::chrono::seconds(2);
  static constexpr Clock::duration kReportAfter = std::chrono::seconds(3);

  struct Outage {
    Clock::duration length{};
    bool reported = false;  // report_due said so during it
  };

  bool down() const { return down_since_.has_value(); }
  // The source could not be started at `now`. The first retry is due kFirstRetry later; an
  // outage already under way keeps its beginning and its pace.
  void source_down(Clock::time_point now);
  bool retry_due(Clock::time_point now) const { return down() && now >= next_retry_; }
  // A retry failed at `now`: the next waits twice as long as the last, at most kMaxRetry.
  void retry_failed(Clock::time_point now);
  // A device change at `now` while down: the source may be on its way back (a server that
  // restarted names its own default for a moment), so retries start again at the first pace.
  void device_changed(Clock::time_point now);
  // True once per outage, at the first call after it has lasted longer than kReportAfter.
  bool report_due(Clock::time_point now);
  // The next moment retry_due or report_due turns true; none while the source is up.
  std::optional<Clock::time_point> next_due() const;
  // The source runs again (or the worker ends); what the outage was. No outage: nothing.
  std::optional<Outage> source_up(Clock::time_point now);

 private:
  std::optional<Clock::time_point> down_since_;
  Clock::time_point next_retry_{};
  Clock::duration delay_ = kFirstRetry;
  bool reported_ = false;
};

}  // namespace murmurscope::platform::audio::manager

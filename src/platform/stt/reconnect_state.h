// What one stream's session loop keeps so that its connections can come and go without losing
// speech, apart from the loop's own event handling:
//  - ReconnectAttempts: the one connection attempt that may run (a task of its own under the
//    attempt limit, with the session token of that moment) and the attempt counts;
//  - ResumeState: the audio on its way (AudioBacklog: what waits, and what the current
//    connection was sent that no final turn covers yet, which the next connection sends again),
//    where each connection's turns lie in meeting time (ConnectionOffsets), the pace at which a
//    connection catches up with waiting audio (about twice real time, so that a service that
//    works through audio in order keeps answering while it does), and what the user is told:
//    transcription paused (no connection for kPausedAfter), audio lost (some had to be dropped
//    at the backlog's bound).
// Session loop strand only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>

#include "platform/stt/audio_backlog.h"
#include "platform/stt/connection_offsets.h"
#include "platform/stt/session_loop.h"

namespace murmurscope::platform::stt {

using Clock = std::chrono::steady_clock;
using AttemptResult = std::expected<std::unique_ptr<RealtimeSocket>, SttBackendError>;

// How a finished attempt ended: with a result, or with the failure of its task itself.
struct AttemptOutcome {
  std::optional<AttemptResult> result;
  std::optional<std::string> task_failure;
};

class ReconnectAttempts {
 public:
  explicit ReconnectAttempts(TranscriptionLoop& loop) : loop_(loop) {}
  ReconnectAttempts(const ReconnectAttempts&) = delete;
  ReconnectAttempts& operator=(const ReconnectAttempts&) = delete;
  ~ReconnectAttempts() { abort(); }

  // Counts and starts an attempt with the session token of this moment (the last one known
  // when there is none now); without any, the attempt has failed already.
  void launch();
  bool running() const { return attempt_.has_value(); }
  // When a running attempt passes its limit.
  std::optional<Clock::time_point> deadline() const;
  // The outcome of the attempt once it has finished or passed its limit (then abandoned, with
  // IoError "AssemblyAI reconnect attempt timed out after {} seconds"); it is no longer running.
  std::optional<AttemptOutcome> take_finished(Clock::time_point now);
  // Abandons a running attempt: its late result is dropped.
  void abort();

  void count_failure() { ++failures_; }
  std::uint64_t attempts() const { return attempts_; }
  std::uint64_t failures() const { return failures_; }

 private:
  struct Slot;
  struct Attempt {
    std::shared_ptr<Slot> slot;
    std::shared_ptr<boost::asio::cancellation_signal> cancel;
    Clock::time_point deadline;
  };

  TranscriptionLoop& loop_;
  std::optional<std::string> token_;  // the last session token the provider gave
  std::optional<Attempt> attempt_;
  std::uint64_t attempts_ = 0;
  std::uint64_t failures_ = 0;
};

// No connection for this long while recording: the user is told that transcription is paused.
inline constexpr std::chrono::seconds kPausedAfter{10};
class ResumeState {
 public:
  // A stream whose loop started at `started` (it has no connection yet); waiting audio leaves
  // no faster than `bytes_per_second`, after a first second's worth at once.
  ResumeState(Clock::time_point started, std::uint64_t bytes_per_second,
              std::size_t backlog_bytes = kBacklogBytes);

  // Audio pushed at `position` of the stream's PCM.
  void add_audio(std::uint64_t position, std::span<const std::uint8_t> bytes);
  std::size_t pending_bytes() const { return backlog_.pending_bytes(); }

  // A connection is up at `now`: its turns count from where the backlog stands, and it may
  // catch up from there. Returns the bytes dropped at the bound since the last connection.
  std::uint64_t connection_up(Clock::time_point now);
  // The connection is gone: what it was sent that no final turn covers waits again, first.
  void connection_lost(Clock::time_point now);

  // The next frame the connection may send at `now`, within the pace: all that waits, up to
  // 32,000 bytes, once it makes 1,600 (the pace holds whole frames back, never cuts them).
  std::optional<std::vector<std::uint8_t>> take_frame(Clock::time_point now);
  // At the orderly end, everything left without a pace: frames of up to 32,000 bytes, the last
  // one possibly shorter (the caller fills it up to the minimum with silence).
  std::optional<std::vector<std::uint8_t>> take_final_frame();
  // A taken frame reached the connection, or could not be sent (it waits at the front again).
  void sent(const std::vector<std::uint8_t>& frame) { backlog_.sent(frame); }
  void unsent(const std::vector<std::uint8_t>& frame);

  // A turn of the current connection on the stream's scale (meeting time, numbers that never
  // repeat); the speech it covers is not sent again.
  TextOutput place(TextOutput turn);

  // Bytes of new audio worth a wake while connected: what completes a frame that may leave now;
  // kNever while the pace holds frames back (the flush tick takes them).
  std::int64_t audio_wanted(Clock::time_point now) const;

  // Paused: no connection for kPausedAfter; audio lost: some was dropped at the bound.
  TranscriptionStatus status(Clock::time_point now) const;
  // When the status changes by itself (paused begins); none while connected.
  std::optional<Clock::time_point> status_due() const;

 private:
  std::uint64_t credit(Clock::time_point now) const;
  std::size_t next_frame_bytes() const;
  void count_dropped();

  AudioBacklog backlog_;
  std::uint64_t bytes_per_second_;
  ConnectionOffsets offsets_;
  std::optional<Clock::time_point> down_since_;  // none while a connection is up
  std::uint64_t credit_bytes_ = 0;
  Clock::time_point credit_at_{};
  std::uint64_t dropped_bytes_ = 0;  // at the bound since the last connection came up
  bool audio_lost_ = false;
};

}  // namespace murmurscope::platform::stt

/*
 * Each connection attempt is a coroutine of its own whose completion fills a shared slot and wakes
 * the loop, which collects the outcome with take_finished(). ResumeState follows the connection
 * itself: connection_up() opens a send credit and a new base for turn times, take_frame() spends
 * the credit, and connection_lost() puts unconfirmed audio back in line. Each frame taken has to
 * be answered with sent() or unsent().
 */
#include "platform/stt/reconnect_state.h"

#include <algorithm>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "base/error.h"
#include "base/named_thread.h"
#include "log_pipeline/log.h"
#include "platform/stt/log_target.h"

namespace murmurscope::platform::stt {

namespace asio = boost::asio;

// Filled by the attempt task's completion; read by the loop. Strand only.
struct ReconnectAttempts::Slot {
  std::optional<AttemptResult> result;
  std::optional<std::string> task_failure;
  bool ready() const { return result.has_value() || task_failure.has_value(); }
};

void ReconnectAttempts::launch() {
  ++attempts_;
  log::debug(kRealtimeTarget, "Spawning AssemblyAI reconnect attempt for {}", loop_.source);
  Attempt attempt{std::make_shared<Slot>(), std::make_shared<asio::cancellation_signal>(),
                  Clock::now() + loop_.timings.attempt_limit};
  // The token of this moment: a refresh during a long meeting must not leave the stream with
  // one the service no longer takes. Without a session now, the last one known is used.
  if (loop_.token_provider) {
    if (std::optional<std::string> current = loop_.token_provider()) token_ = std::move(*current);
  }
  // Without a token the slot is filled at once and the failure takes the same way out as one from
  // the network. No wake is needed, since the loop polls before it waits.
  if (!token_) {
    attempt.slot->result = AttemptResult(std::unexpected(
        SttBackendError::init_failed("Failed to fetch assembly token: no signed-in session")));
    attempt_ = std::move(attempt);
    return;
  }
  // The completion handler holds its own references and not this object, because it may run after
  // the attempt was abandoned. It also keeps the signal alive, to which the task's cancellation
  // slot belongs.
  auto slot = attempt.slot;
  auto cancel = attempt.cancel;
  auto waker = loop_.waker;
  asio::co_spawn(
      loop_.waker->strand(), loop_.connector(*token_, loop_.mode),
      asio::bind_cancellation_slot(
          cancel->slot(), [slot, cancel, waker](std::exception_ptr error, AttemptResult result) {
            // After an exception the result is only a default value, a null socket that would pass
            // for success, so the error is tested first.
            if (error) {
              slot->task_failure = base::describe_exception(error);
            } else {
              slot->result = std::move(result);
            }
            waker->wake();
          }));
  attempt_ = std::move(attempt);
}

std::optional<Clock::time_point> ReconnectAttempts::deadline() const {
  if (!attempt_) return std::nullopt;
  return attempt_->deadline;
}

std::optional<AttemptOutcome> ReconnectAttempts::take_finished(Clock::time_point now) {
  if (!attempt_) return std::nullopt;
  AttemptOutcome outcome;
  // A result that is ready wins even when the deadline has passed too, so a connection made at the
  // last moment is used.
  if (attempt_->slot->ready()) {
    outcome.result = std::move(attempt_->slot->result);
    outcome.task_failure = std::move(attempt_->slot->task_failure);
  } else if (now >= attempt_->deadline) {
    outcome.result = AttemptResult(std::unexpected(SttBackendError::io_error(fmt::format(
        "AssemblyAI reconnect attempt timed out after {} seconds",
        std::chrono::duration_cast<std::chrono::seconds>(loop_.timings.attempt_limit).count()))));
    abort();
    return outcome;
  } else {
    return std::nullopt;
  }
  attempt_.reset();
  return outcome;
}

void ReconnectAttempts::abort() {
  if (!attempt_) return;
  // The task ends at its next cancellable step; its late result is dropped with the slot.
  attempt_->cancel->emit(asio::cancellation_type::terminal);
  attempt_.reset();
}

ResumeState::ResumeState(Clock::time_point started, std::uint64_t bytes_per_second,
                         std::size_t backlog_bytes)
    : backlog_(backlog_bytes), bytes_per_second_(bytes_per_second), down_since_(started) {}

void ResumeState::add_audio(std::uint64_t position, std::span<const std::uint8_t> bytes) {
  backlog_.add(position, bytes);
  count_dropped();
}

void ResumeState::count_dropped() {
  dropped_bytes_ += backlog_.take_dropped_bytes();
  // Stays set once audio was lost; connection_up() resets the byte count but not this flag.
  audio_lost_ = audio_lost_ || dropped_bytes_ > 0;
}

std::uint64_t ResumeState::connection_up(Clock::time_point now) {
  down_since_.reset();
  // A new connection starts with a full second of credit, so waiting audio begins to leave at
  // once.
  credit_bytes_ = bytes_per_second_;
  credit_at_ = now;
  // Its times count from the first audio it gets: where the backlog stands.
  offsets_.begin_connection(backlog_.front_position());
  return std::exchange(dropped_bytes_, 0);
}

void ResumeState::connection_lost(Clock::time_point now) {
  // Only the first loss sets the time. Resetting it on a repeated call would push back the moment
  // at which the stream counts as paused.
  if (!down_since_) down_since_ = now;
  backlog_.connection_lost();
  count_dropped();
}

// Credit grows with time and is capped at one second's worth. At 64,000 bytes per second, 250 ms
// earn 16,000 bytes. A `now` earlier than credit_at_ earns nothing; cast to unsigned, the negative
// span would become a huge credit.
std::uint64_t ResumeState::credit(Clock::time_point now) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - credit_at_);
  const auto earned = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count())) *
                      bytes_per_second_ / 1'000'000;
  return std::min(bytes_per_second_, credit_bytes_ + earned);
}

std::size_t ResumeState::next_frame_bytes() const {
  return std::min(backlog_.pending_bytes(), kMaximumFrameBytes);
}

std::optional<std::vector<std::uint8_t>> ResumeState::take_frame(Clock::time_point now) {
  const std::size_t length = next_frame_bytes();
  const std::uint64_t allowed = credit(now);
  // A frame leaves whole or not at all. As the credit never exceeds bytes_per_second_, that rate
  // must be at least kMaximumFrameBytes, or a full frame could never leave.
  if (length < kMinimumFrameBytes || allowed < length) return std::nullopt;
  auto frame = backlog_.take_frame(kMinimumFrameBytes, kMaximumFrameBytes);
  if (!frame) return std::nullopt;
  // At 64,000 bytes per second a new connection may send two frames of 32,000 bytes at once; the
  // next one of that size has to wait 500 ms.
  credit_bytes_ = allowed - frame->size();
  credit_at_ = now;
  return frame;
}

std::optional<std::vector<std::uint8_t>> ResumeState::take_final_frame() {
  return backlog_.take_frame(1, kMaximumFrameBytes);
}

void ResumeState::unsent(const std::vector<std::uint8_t>& frame) {
  backlog_.unsent(frame);
  // Gives back the credit take_frame() spent, within the one-second cap.
  credit_bytes_ = std::min<std::uint64_t>(bytes_per_second_, credit_bytes_ + frame.size());
}

TextOutput ResumeState::place(TextOutput turn) {
  TextOutput placed = offsets_.apply(std::move(turn));
  // The end is in milliseconds and the backlog counts bytes. The test also keeps a negative end
  // from turning into a huge unsigned position, which would release audio not yet covered.
  if (placed.end > 0)
    backlog_.finalized(static_cast<std::uint64_t>(placed.end) * kPcmBytesPerMillisecond);
  return placed;
}

// With 1,000 bytes waiting and a minimum of 1,600, the answer is 600. Once a frame is complete and
// its credit is there, a single new byte is worth a wake.
std::int64_t ResumeState::audio_wanted(Clock::time_point now) const {
  const std::size_t pending = backlog_.pending_bytes();
  if (pending >= kMinimumFrameBytes)
    return credit(now) >= next_frame_bytes() ? 1 : AudioWakeGate::kNever;
  return static_cast<std::int64_t>(kMinimumFrameBytes - pending);
}

TranscriptionStatus ResumeState::status(Clock::time_point now) const {
  // Before the first connection down_since_ holds the loop's start, so a stream that never
  // connects also becomes paused.
  return TranscriptionStatus{down_since_ && now - *down_since_ >= kPausedAfter, audio_lost_};
}

std::optional<Clock::time_point> ResumeState::status_due() const {
  if (!down_since_) return std::nullopt;
  return *down_since_ + kPausedAfter;
}

}  // namespace murmurscope::platform::stt

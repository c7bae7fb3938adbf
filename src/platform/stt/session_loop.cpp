/*
 * One coroutine per audio source runs the whole life of a transcription stream. Session::run()
 * takes one event at a time from the channels, the timers, the connection attempt and the socket,
 * and handles it to its end before polling again, so its state needs no lock. Audio goes through
 * ResumeState to the socket, and turns come back through it to the subscriber. Other threads reach
 * the loop through LoopWaker, which ends its wait early, and learn of its end through
 * LoopCompletion.
 */
#include "platform/stt/session_loop.h"

#include <algorithm>
#include <array>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/error.h"
#include "base/named_thread.h"
#include "log_pipeline/log.h"
#include "platform/stt/log_target.h"
#include "platform/stt/message_handler.h"
#include "platform/stt/reconnect_state.h"
#include "runtime/deadline_guard.h"
#include "runtime/runtime.h"

namespace murmurscope::platform::stt {
namespace {

namespace asio = boost::asio;

// A periodic tick whose missed ticks are skipped; the first is due at once.
struct Ticker {
  Clock::duration period;
  Clock::time_point next;
  bool due(Clock::time_point now) const { return now >= next; }
  // Call only when due. With a period of 100 ms, next at 1,000 and now at 1,250, two further ticks
  // were missed and next becomes 1,300: the rhythm is kept and no burst of late ticks follows.
  void consume(Clock::time_point now) {
    auto behind = (now - next) / period;
    next += period * (behind + 1);
  }
};

enum class Source { Close, Audio, Reconnect, AttemptDone, Flush, Message };

// Only the fields named for its source are filled; the others keep their defaults.
struct Event {
  Source source = Source::Close;
  bool closed = false;                     // Close: all senders gone; Audio: channel ended
  AudioChunk chunk;                        // Audio
  std::optional<AttemptOutcome> attempt;   // AttemptDone
  std::optional<RealtimeMessage> message;  // Message
};

std::string close_frame_debug(const std::optional<net::websocket::CloseFrame>& frame) {
  if (!frame) return "None";
  return fmt::format("Some(CloseFrame {{ code: {}, reason: {} }})", frame->code,
                     base::debug_quote(frame->reason));
}

// Holds a reference to the loop's data, which must outlive it. placed_subscriber_ captures `this`,
// so a session has to stay where it was built.
class Session {
 public:
  explicit Session(TranscriptionLoop& loop)
      : loop_(loop),
        reconnect_{loop.timings.reconnect_interval, Clock::now()},
        flush_{loop.timings.flush_interval, Clock::now()},
        random_(std::random_device{}()),
        attempts_(loop),
        resume_(Clock::now(), loop_.timings.catch_up_bytes_per_second),
        placed_subscriber_([this](TextOutput turn) {
          // Placing comes before the test for a subscriber, because it also releases the covered
          // audio from the backlog.
          TextOutput placed = resume_.place(std::move(turn));
          if (loop_.subscriber) loop_.subscriber(std::move(placed));
        }) {}

  Task<std::expected<void, SttBackendError>> run() {
    loop_.connected->store(false);
    // The first connection is made like any later one. The reconnect tick that is due at once
    // finds this attempt running and starts no second one.
    attempts_.launch();
    while (true) {
      Event event = co_await next_session_event();
      std::optional<std::expected<void, SttBackendError>> end = co_await handle(std::move(event));
      if (end) {
        attempts_.abort();
        // `end` says that the loop stops, and `*end` whether it stopped in order.
        if (*end) {
          log_metrics();
        } else {
          // Nothing of this source reaches the service for the rest of the recording.
          report_status(TranscriptionStatus{true, status_.audio_lost});
        }
        socket_.reset();
        co_return std::move(*end);
      }
      // Checked after each event, since paused can begin merely because time has passed.
      report_status(resume_.status(Clock::now()));
    }
  }

 private:
  // A true answer has already taken something, such as a chunk, a tick or an attempt's outcome, so
  // the event must be handled and not dropped. False means that the source has nothing now.
  bool ready(Source source, Clock::time_point now, Event& event) {
    event.source = source;
    switch (source) {
      case Source::Close: {
        auto signal = loop_.close_receiver.try_recv();
        if (signal) return true;
        // No signal is waiting: either the channel is just empty, which is no event, or it is
        // closed, which is one.
        event.closed = signal.error() == base::ChannelError::Closed;
        return event.closed;
      }
      case Source::Audio: {
        auto chunk = loop_.audio_receiver.try_recv();
        if (chunk) {
          // The gate is told of each chunk that leaves the channel, here and in
          // take_queued_audio().
          loop_.audio_gate->taken(chunk->bytes.size());
          event.chunk = std::move(*chunk);
          return true;
        }
        event.closed = chunk.error() == base::ChannelError::Closed;
        return event.closed;
      }
      case Source::Reconnect:
        if (!reconnect_.due(now)) return false;
        // The tick is used up even if handle() then starts nothing, so next always moves past now
        // and the wait cannot end on it again at once.
        reconnect_.consume(now);
        return true;
      case Source::AttemptDone:
        event.attempt = attempts_.take_finished(now);
        return event.attempt.has_value();
      case Source::Flush:
        if (!flush_.due(now)) return false;
        flush_.consume(now);
        return true;
      case Source::Message:
        // Without a connection this source is silent; the wait is then ended by the attempt's wake
        // or a deadline.
        if (!socket_) return false;
        event.message = socket_->next_message();
        return event.message.has_value();
    }
    return false;
  }

  // Polls the enabled sources once each, from a random start, so that none has priority.
  Task<Event> next_session_event() {
    constexpr std::array<Source, 6> kSources = {Source::Close,     Source::Audio,
                                                Source::Reconnect, Source::AttemptDone,
                                                Source::Flush,     Source::Message};
    while (true) {
      auto now = Clock::now();
      std::size_t start =
          std::uniform_int_distribution<std::size_t>(0, kSources.size() - 1)(random_);
      // From a start of 4 the order is Flush, Message, Close, Audio, Reconnect, AttemptDone. With
      // a fixed order, a source that is always ready could starve those after it.
      for (std::size_t i = 0; i < kSources.size(); ++i) {
        Event event;
        if (ready(kSources[(start + i) % kSources.size()], now, event)) co_return event;
      }
      // Without a connection nothing can be sent; the ticks take the audio then.
      const std::int64_t wanted = streaming() ? resume_.audio_wanted(now) : AudioWakeGate::kNever;
      // A true from want() sends the loop back to polling instead of into a wait.
      if (loop_.audio_gate->want(wanted)) continue;
      // The wait never goes beyond the next tick. Audio that the pace holds back therefore leaves
      // on a flush tick, even if nothing wakes the loop.
      auto deadline = std::min(reconnect_.next, flush_.next);
      // An attempt that hangs makes no wake of its own, so its limit has to bound the wait.
      if (auto limit = attempts_.deadline()) deadline = std::min(deadline, *limit);
      // A moment already past, or a pause already reported, is left out: waiting for it would
      // return at once and the loop would spin.
      if (auto due = resume_.status_due(); due && *due > now && !status_.paused)
        deadline = std::min(deadline, *due);
      co_await loop_.waker->wait_until(deadline);
    }
  }

  // Audio is taken while a socket is up, whatever the shared flag says: close() clears the flag
  // before its signal, and the audio queued before it must still leave.
  bool streaming() const { return socket_ != nullptr; }

  // Only stores the chunks; the caller sends them through finish_session().
  void take_queued_audio() {
    while (auto chunk = loop_.audio_receiver.try_recv()) {
      loop_.audio_gate->taken(chunk->bytes.size());
      resume_.add_audio(chunk->position, chunk->bytes);
    }
  }

  void report_status(TranscriptionStatus status) {
    // The subscriber hears of changes only, although run() calls this after each event.
    if (status == status_) return;
    if (status.paused != status_.paused) {
      if (status.paused) {
        log::warn(kRealtimeTarget,
                  "Transcription of {} is paused: no connection to AssemblyAI for {} s",
                  loop_.source, kPausedAfter.count());
      } else {
        log::info(kRealtimeTarget, "Transcription of {} goes on", loop_.source);
      }
    }
    status_ = status;
    if (loop_.on_status) loop_.on_status(status);
  }

  // What the connection was sent and no final turn covers goes again on the next one.
  void drop_connection() {
    loop_.connected->store(false);
    // Puts the sent but unconfirmed audio back at the front and starts the clock for the paused
    // status. The next reconnect tick sees no socket and launches an attempt.
    resume_.connection_lost(Clock::now());
    socket_.reset();
  }

  void enter_reconnect_mode(const std::string& reason) {
    ++websocket_drop_events_;
    log::warn(kRealtimeTarget, "AssemblyAI entering reconnect mode for {}: {}", loop_.source,
              reason);
    drop_connection();
  }

  // Sends the frames the pace lets go now.
  Task<std::expected<void, SttBackendError>> flush() {
    while (auto frame = resume_.take_frame(Clock::now())) {
      if (auto sent = co_await socket_->send_audio(*frame); !sent) {
        // The frame goes back before the error is returned, so that the next connection sends it
        // again.
        resume_.unsent(*frame);
        co_return sent;
      }
      resume_.sent(*frame);
    }
    co_return std::expected<void, SttBackendError>{};
  }

  using End = std::optional<std::expected<void, SttBackendError>>;
  // The outer optional decides whether the loop goes on: nullopt continues, a success inside ends
  // it in order, an error inside ends it as failed.
  static End normal_end() { return std::expected<void, SttBackendError>{}; }

  // After a failed send: IoError reconnects; anything else ends the loop.
  End after_send_failure(const SttBackendError& error, std::string_view step) {
    if (error.kind() == SttBackendError::Kind::IoError) {
      enter_reconnect_mode(fmt::format("{} failed: {}", step, error.message()));
      return std::nullopt;
    }
    return End(std::unexpected(error));
  }

  Task<End> handle(Event event) {
    const AudioSource source = loop_.source;
    switch (event.source) {
      case Source::Close:
        // A vanished closer is not a request to finish: nothing is flushed and no Terminate is
        // sent, and run() drops the socket.
        if (event.closed) {
          loop_.connected->store(false);
          log::warn(kRealtimeTarget, "Assembly transcription close channel disconnected for {}",
                    source);
          co_return normal_end();
        }
        // No new connection may come up once the end was asked for.
        attempts_.abort();
        log::info(kRealtimeTarget, "Assembly transcription close requested for {}", source);
        if (socket_) {
          // Sources are polled in random order, so chunks pushed before the close signal may still
          // be in the channel. They have to join the backlog before finish_session() empties it.
          take_queued_audio();
          co_await finish_session();
        }
        co_return normal_end();

      case Source::Audio:
        if (event.closed) {
          loop_.connected->store(false);
          attempts_.abort();
          log::info(kRealtimeTarget, "Assembly transcription audio channel closed for {}", source);
          // Without a socket there is no service session to end, and the loop just stops.
          if (socket_) co_await finish_session();
          co_return normal_end();
        }
        // Kept while no connection is up: the next one sends it first.
        resume_.add_audio(event.chunk.position, event.chunk.bytes);
        if (!streaming()) co_return std::nullopt;
        // Tried after each chunk; as long as less than a minimum frame waits, this sends nothing.
        if (auto sent = co_await flush(); !sent) {
          if (sent.error().kind() != SttBackendError::Kind::IoError) {
            log::error(kRealtimeTarget, "NonRecoverableError on handle_incoming_audio_chunk: {}",
                       sent.error().debug());
          }
          co_return after_send_failure(sent.error(), "audio chunk send");
        }
        co_return std::nullopt;

      case Source::Reconnect:
        // The flag alone is not enough: it can be cleared while a socket is still up, and a second
        // connection would then replace that one.
        if (!loop_.connected->load() && !attempts_.running() && !socket_) attempts_.launch();
        co_return std::nullopt;

      case Source::AttemptDone:
        co_return attempt_done(std::move(*event.attempt));

      case Source::Flush:
        if (!streaming()) co_return std::nullopt;
        if (auto sent = co_await flush(); !sent)
          co_return after_send_failure(sent.error(), "audio flush");
        co_return std::nullopt;

      case Source::Message:
        co_return handle_message(std::move(*event.message));
    }
    co_return std::nullopt;
  }

  End attempt_done(AttemptOutcome outcome) {
    const AudioSource source = loop_.source;
    // The task itself threw, so there is no result to look at. It counts as a failed attempt, and
    // the next reconnect tick tries again.
    if (outcome.task_failure) {
      attempts_.count_failure();
      log::error(kRealtimeTarget, "AssemblyAI reconnect task join error for {}: {}", source,
                 *outcome.task_failure);
      return std::nullopt;
    }
    if (!outcome.result) return std::nullopt;
    if (!*outcome.result) {
      attempts_.count_failure();
      const SttBackendError& error = outcome.result->error();
      // Only this kind stops the stream. After other failures the loop keeps running, and audio
      // gathers in the backlog until an attempt succeeds.
      if (error.kind() == SttBackendError::Kind::Unrecoverable) {
        log::error(kRealtimeTarget,
                   "AssemblyAI hit an unrecoverable error for {}, stopping transcription: {}",
                   source, error.display());
        return End(std::unexpected(error));
      }
      log::warn(kRealtimeTarget, "AssemblyAI reconnect failed for {}: {}", source, error.display());
      return std::nullopt;
    }
    if (!connected_once_) {
      log::info(kRealtimeTarget, "Assembly transcription websocket connected for {} (stereo: {})",
                source, loop_.stereo);
    } else {
      log::info(kRealtimeTarget, "AssemblyAI reconnected for {}", source);
    }
    connected_once_ = true;
    // Has to come before any audio is sent on the new socket, since it fixes the position from
    // which the connection's turn times count and refills the credit.
    if (auto dropped = resume_.connection_up(Clock::now())) {
      log::warn(kRealtimeTarget,
                "AssemblyAI dropped {} ms of audio for {} while it was disconnected: the oldest "
                "audio beyond {} s is not kept",
                dropped / kPcmBytesPerMillisecond, source,
                kBacklogBytes / kPcmBytesPerMillisecond / 1000);
    }
    // The layers are the optional, the expected and the unique_ptr that is moved out.
    socket_ = std::move(**outcome.result);
    auto waker = loop_.waker;
    // The callback holds the waker and not the session. Items that the reader took before this
    // point trigger it at once, so an early message is not left lying.
    socket_->set_message_waker([waker] { waker->wake(); });
    loop_.connected->store(true);
    return std::nullopt;
  }

  // None of these items ends the loop. Text goes on to the subscriber, and a close, an error or an
  // end only drops the connection, after which the reconnect tick takes over.
  End handle_message(RealtimeMessage message) {
    using Kind = RealtimeMessage::Kind;
    switch (message.kind) {
      case Kind::Text:
        // The returned kind matters only in drain(); here the connection stays until the socket
        // reports its end.
        handle_stt_message(loop_.source, std::move(message.payload), placed_subscriber_);
        break;
      case Kind::Close:
        ++websocket_close_events_;
        log::info(kRealtimeTarget, "Assembly websocket closed by server for {}: {}", loop_.source,
                  close_frame_debug(message.close_frame));
        drop_connection();
        break;
      case Kind::Error:
        ++websocket_error_events_;
        log::error(kRealtimeTarget, "Assembly websocket error for {}: {}", loop_.source,
                   base::debug_variant("Transport", message.error));
        drop_connection();
        break;
      case Kind::End:
        // The connection ended without a close frame: a dropped TLS or TCP connection.
        ++websocket_drop_events_;
        log::warn(kRealtimeTarget, "Assembly websocket connection dropped for {}", loop_.source);
        drop_connection();
        break;
      case Kind::Binary:
      case Kind::Ping:
      case Kind::Pong:
        break;
    }
    return std::nullopt;
  }

  // The orderly end of a service session: all the audio left, without the pace (the remainder
  // under one frame too, filled up with silence to the smallest frame the service takes: these
  // are the meeting's last words), Terminate, the turns the service finishes after it until its
  // "Termination", then a close frame; every step inside the finish limit.
  Task<void> finish_session() {
    const AudioSource source = loop_.source;
    // One limit covers flushing, draining and closing. The guard below holds a raw pointer to the
    // socket, which stays valid because neither this method nor drain() resets socket_; run() does
    // so only after the guard is gone.
    const auto finish_deadline = Clock::now() + loop_.timings.finish_limit;
    // A send still running when the limit passes is cut by dropping the connection.
    runtime::DeadlineGuard watchdog(loop_.waker->strand(), finish_deadline,
                                    [socket = socket_.get()] { socket->abort(); });
    while (auto frame = resume_.take_final_frame()) {
      // The silence goes into a copy, so that sent() and unsent() get the frame as it was taken
      // and the backlog's positions count real audio only. A remainder of 1,000 bytes gets 600
      // zero bytes when the minimum is 1,600.
      std::vector<std::uint8_t> padded;
      if (frame->size() < kMinimumFrameBytes) {
        padded = *frame;
        padded.resize(kMinimumFrameBytes, 0);  // silence in 16-bit PCM
      }
      if (auto sent = co_await socket_->send_audio(padded.empty() ? *frame : padded); !sent) {
        resume_.unsent(*frame);
        log::warn(kRealtimeTarget, "Failed to flush final audio chunk before closing for {}: {}",
                  source, sent.error().display());
        // Leaves only the flush: Terminate and the close frame are still tried, each with its own
        // warning on failure.
        break;
      }
      resume_.sent(*frame);
    }
    if (auto terminated = co_await socket_->send_terminate(); !terminated) {
      log::warn(kRealtimeTarget, "Failed to send terminate message to AssemblyAI for {}: {}",
                source, terminated.error().message);
    } else {
      // Reached only if Terminate went out; otherwise the service was not told to finish and there
      // is no ending to wait for.
      co_await drain(finish_deadline);
    }
    log::info(kRealtimeTarget, "Closing Assembly transcription session for {}", source);
    if (auto closed = co_await socket_->send_close(); !closed) {
      log::warn(kRealtimeTarget, "Failed to send close frame to AssemblyAI for {}: {}", source,
                closed.error().message);
    }
  }

  // The turns the service finishes after "Terminate": read until its "Termination", a final
  // item, the quiet bound or the drain's limit.
  Task<void> drain(Clock::time_point finish_deadline) {
    // The drain has a limit of its own but never runs beyond that of the whole finish.
    const auto drain_deadline = std::min(Clock::now() + loop_.timings.drain_limit, finish_deadline);
    auto quiet_deadline = Clock::now() + loop_.timings.drain_wait;
    while (true) {
      // Waiting items are taken before the clock is looked at, so turns that have already arrived
      // are delivered even if a bound has just passed.
      if (auto message = socket_->next_message()) {
        if (message->is_final()) co_return;
        // The handler runs for text only, and its call is what delivers the turn; the comparison
        // then looks for the end of the service's session.
        if (message->kind == RealtimeMessage::Kind::Text &&
            handle_stt_message(loop_.source, std::move(message->payload), placed_subscriber_) ==
                SttMessageKind::Termination) {
          co_return;
        }
        // Any item shows that the service is still at work and restarts the quiet bound, while
        // drain_deadline stays fixed. With a quiet bound of 1 s and a limit of 5 s, a message
        // every 0.5 s keeps the drain going for 5 s at most.
        quiet_deadline = Clock::now() + loop_.timings.drain_wait;
        continue;
      }
      auto until = std::min(quiet_deadline, drain_deadline);
      if (Clock::now() >= until) {
        // Silence up to the quiet bound is an ordinary end; only running into the limit is worth a
        // warning.
        if (until == drain_deadline) {
          log::warn(kRealtimeTarget,
                    "AssemblyAI had not ended the session of {} within {} ms of Terminate",
                    loop_.source, loop_.timings.drain_limit.count());
        }
        co_return;
      }
      // May return early for a wake that has nothing to do with messages; the loop then just looks
      // again.
      co_await loop_.waker->wait_until(until);
    }
  }

  // Written on an orderly end only. The attempts include the first connection, not just later
  // ones.
  void log_metrics() const {
    log::info(kRealtimeTarget,
              "Assembly transcription loop exited for {} with metrics: reconnect_attempts={}, "
              "reconnect_failures={}, websocket_close_events={}, websocket_error_events={}, "
              "websocket_drop_events={}",
              loop_.source, attempts_.attempts(), attempts_.failures(), websocket_close_events_,
              websocket_error_events_, websocket_drop_events_);
  }

  TranscriptionLoop& loop_;
  Ticker reconnect_;
  Ticker flush_;
  std::mt19937_64 random_;
  ReconnectAttempts attempts_;
  ResumeState resume_;
  TextOutputCallback placed_subscriber_;
  std::unique_ptr<RealtimeSocket> socket_;
  TranscriptionStatus status_;  // as last reported
  bool connected_once_ = false;
  std::uint64_t websocket_close_events_ = 0;
  std::uint64_t websocket_error_events_ = 0;
  std::uint64_t websocket_drop_events_ = 0;  // lost without a close frame or a transport error
};

}  // namespace

LoopWaker::LoopWaker(Strand strand) : strand_(strand), timer_(strand) {}

// Callable from any thread. What the wake announces must be in place before the call, because the
// loop may poll at once. Of several calls before the loop takes the flag, only the first posts a
// cancel. shared_from_this() means that a shared_ptr must own the waker, and the posted task keeps
// it alive.
void LoopWaker::wake() {
  // A wake already pending has its cancel on the way, and the loop polls every source after it.
  if (pending_.exchange(true)) return;
  // Callers are capture threads.
  runtime::post_onto_strand(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
}

Task<void> LoopWaker::wait_until(Clock::time_point deadline) {
  // A wake that came between the last poll and this call has set the flag, and returning at once
  // keeps it from being lost. One that comes later posts its cancel to the strand, where it runs
  // only after this coroutine is suspended in the wait. A cancel left over from an earlier wake
  // may end a wait too soon, which costs one extra poll.
  if (pending_.exchange(false)) co_return;
  timer_.expires_at(deadline);
  // A cancelled wait comes back as an error code, not as an exception; expiry and wake are treated
  // alike.
  co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  // Wakes that arrived up to here are covered by the poll the caller makes next, so the flag is
  // free for new ones.
  pending_.store(false);
}

void LoopCompletion::finish(std::optional<SttBackendError> error) {
  {
    // Both fields change under one lock, so whoever sees done_ also sees the final error.
    std::lock_guard lock(mutex_);
    done_ = true;
    error_ = std::move(error);
  }
  finished_.notify_all();
}

bool LoopCompletion::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

bool LoopCompletion::wait_for(std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  // The predicate covers a finish() that came before the wait as well as spurious wakeups. False
  // means the bound passed first.
  return finished_.wait_for(lock, bound, [&] { return done_; });
}

// Empty both before the end and after a success; done() tells the two apart.
std::optional<SttBackendError> LoopCompletion::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

// The loop's data is taken by value and lives in this coroutine's frame, where the session refers
// to it. Awaiting run() here keeps both alive until the session is over.
Task<std::expected<void, SttBackendError>> run_transcription_loop(TranscriptionLoop loop) {
  Session session(loop);
  co_return co_await session.run();
}

Task<void> transcription_task(TranscriptionLoop loop) {
  // Source and completion are copied out first, because `loop` is moved away below and both are
  // still needed after it.
  const AudioSource source = loop.source;
  auto completion = loop.completion;
  std::optional<SttBackendError> failure;
  try {
    auto result = co_await run_transcription_loop(std::move(loop));
    if (result) {
      log::info(kRealtimeTarget, "AssemblyAI transcription task completed for {}", source);
    } else {
      log::error(kRealtimeTarget, "AssemblyAI transcription task failed for {}: {}", source,
                 result.error().display());
      failure = result.error();
    }
  } catch (...) {
    // An exception is turned into an IoError, so that those who wait on the completion see a
    // failure like any other.
    std::string what = base::describe_exception(std::current_exception());
    log::error(kRealtimeTarget, "AssemblyAI transcription task failed for {}: {}", source, what);
    failure = SttBackendError::io_error(what);
  }
  // Reached after a success, an error and an exception alike; without it wait_for() would run to
  // its full bound.
  if (completion) completion->finish(std::move(failure));
}

}  // namespace murmurscope::platform::stt

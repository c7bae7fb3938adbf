#include "platform/stt/session_loop.h"

#include <algorithm>
#include <array>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/error.h"
#include "base/named_thread.h"
#include "log_pipeline/log.h"
#include "platform/stt/connection_offsets.h"
#include "platform/stt/log_target.h"
#include "platform/stt/message_handler.h"
#include "runtime/deadline_guard.h"
#include "runtime/runtime.h"

namespace murmurscope::platform::stt {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

using AttemptResult = std::expected<std::unique_ptr<RealtimeSocket>, SttBackendError>;

// Filled by the attempt task's completion; read by the loop. Strand only.
struct AttemptSlot {
  std::optional<AttemptResult> result;
  std::optional<std::string> task_failure;
  bool ready() const { return result.has_value() || task_failure.has_value(); }
};

struct Attempt {
  std::shared_ptr<AttemptSlot> slot;
  std::shared_ptr<asio::cancellation_signal> cancel;
  Clock::time_point deadline;

  void abort() const {
    // The task ends at its next cancellable step; its late result is dropped with the slot.
    cancel->emit(asio::cancellation_type::terminal);
  }
};

// A periodic tick whose missed ticks are skipped; the first is due at once.
struct Ticker {
  Clock::duration period;
  Clock::time_point next;
  bool due(Clock::time_point now) const { return now >= next; }
  void consume(Clock::time_point now) {
    auto behind = (now - next) / period;
    next += period * (behind + 1);
  }
};

enum class Source { Close, Audio, Reconnect, AttemptDone, Flush, Message };

struct Event {
  Source source = Source::Close;
  bool closed = false;                      // Close: all senders gone; Audio: channel ended
  AudioChunk chunk;                         // Audio
  std::optional<AttemptResult> attempt;     // AttemptDone with a result
  std::optional<std::string> task_failure;  // AttemptDone when the task itself failed
  std::optional<RealtimeMessage> message;   // Message
};

std::string close_frame_debug(const std::optional<net::websocket::CloseFrame>& frame) {
  if (!frame) return "None";
  return fmt::format("Some(CloseFrame {{ code: {}, reason: {} }})", frame->code,
                     base::debug_quote(frame->reason));
}

class Session {
 public:
  explicit Session(TranscriptionLoop& loop)
      : loop_(loop),
        reconnect_{loop.timings.reconnect_interval, Clock::now()},
        flush_{loop.timings.flush_interval, Clock::now()},
        random_(std::random_device{}()),
        shifted_subscriber_([this](TextOutput turn) {
          TextOutput placed = offsets_.apply(std::move(turn));
          if (placed.end > 0)
            backlog_.finalized(static_cast<std::uint64_t>(placed.end) * kPcmBytesPerMillisecond);
          if (loop_.subscriber) loop_.subscriber(std::move(placed));
        }) {}

  Task<std::expected<void, SttBackendError>> run() {
    loop_.connected->store(false);
    launch_attempt();
    while (true) {
      Event event = co_await next_session_event();
      std::optional<std::expected<void, SttBackendError>> end = co_await handle(std::move(event));
      if (end) {
        if (attempt_) attempt_->abort();
        attempt_.reset();
        if (*end) log_metrics();
        socket_.reset();
        co_return std::move(*end);
      }
    }
  }

 private:
  void launch_attempt() {
    ++reconnect_attempts_;
    log::debug(kRealtimeTarget, "Spawning AssemblyAI reconnect attempt for {}", loop_.source);
    Attempt attempt{std::make_shared<AttemptSlot>(), std::make_shared<asio::cancellation_signal>(),
                    Clock::now() + loop_.timings.attempt_limit};
    // The token of this moment: a refresh during a long meeting must not leave the stream
    // with one the service no longer takes. Without a session now, the last one known is used.
    if (loop_.token_provider) {
      if (std::optional<std::string> current = loop_.token_provider()) token_ = std::move(*current);
    }
    if (!token_) {
      attempt.slot->result = AttemptResult(std::unexpected(
          SttBackendError::init_failed("Failed to fetch assembly token: no signed-in session")));
      attempt_ = std::move(attempt);
      return;
    }
    auto slot = attempt.slot;
    auto cancel = attempt.cancel;
    auto waker = loop_.waker;
    asio::co_spawn(
        loop_.waker->strand(), loop_.connector(*token_, loop_.mode),
        asio::bind_cancellation_slot(
            cancel->slot(), [slot, cancel, waker](std::exception_ptr error, AttemptResult result) {
              if (error) {
                slot->task_failure = base::describe_exception(error);
              } else {
                slot->result = std::move(result);
              }
              waker->wake();
            }));
    attempt_ = std::move(attempt);
  }

  bool ready(Source source, Clock::time_point now, Event& event) {
    event.source = source;
    switch (source) {
      case Source::Close: {
        auto signal = loop_.close_receiver.try_recv();
        if (signal) return true;
        event.closed = signal.error() == base::ChannelError::Closed;
        return event.closed;
      }
      case Source::Audio: {
        auto chunk = loop_.audio_receiver.try_recv();
        if (chunk) {
          loop_.audio_gate->taken(chunk->bytes.size());
          event.chunk = std::move(*chunk);
          return true;
        }
        event.closed = chunk.error() == base::ChannelError::Closed;
        return event.closed;
      }
      case Source::Reconnect:
        if (!reconnect_.due(now)) return false;
        reconnect_.consume(now);
        return true;
      case Source::AttemptDone:
        if (!attempt_) return false;
        if (attempt_->slot->ready()) {
          event.attempt = std::move(attempt_->slot->result);
          event.task_failure = std::move(attempt_->slot->task_failure);
          return true;
        }
        if (now < attempt_->deadline) return false;
        attempt_->abort();
        event.attempt = AttemptResult(std::unexpected(SttBackendError::io_error(fmt::format(
            "AssemblyAI reconnect attempt timed out after {} seconds",
            std::chrono::duration_cast<std::chrono::seconds>(loop_.timings.attempt_limit)
                .count()))));
        return true;
      case Source::Flush:
        if (!flush_.due(now)) return false;
        flush_.consume(now);
        return true;
      case Source::Message:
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
      for (std::size_t i = 0; i < kSources.size(); ++i) {
        Event event;
        if (ready(kSources[(start + i) % kSources.size()], now, event)) co_return event;
      }
      if (loop_.audio_gate->want(audio_wanted())) continue;
      auto deadline = std::min(reconnect_.next, flush_.next);
      if (attempt_) deadline = std::min(deadline, attempt_->deadline);
      co_await loop_.waker->wait_until(deadline);
    }
  }

  // Bytes of new audio worth a wake: what completes a frame while streaming. Without a
  // connection nothing can be sent; the ticks take the audio then.
  std::int64_t audio_wanted() const {
    if (!streaming()) return AudioWakeGate::kNever;
    const std::size_t pending = backlog_.pending_bytes();
    return pending >= kMinimumFrameBytes ? 1
                                         : static_cast<std::int64_t>(kMinimumFrameBytes - pending);
  }

  // Audio is taken while a socket is up, whatever the shared flag says: close() clears the flag
  // before its signal, and the audio queued before it must still leave.
  bool streaming() const { return socket_ != nullptr; }

  void take_queued_audio() {
    while (auto chunk = loop_.audio_receiver.try_recv()) {
      loop_.audio_gate->taken(chunk->bytes.size());
      backlog_.add(chunk->position, chunk->bytes);
    }
  }

  // What the connection was sent and the service had not finished goes again on the next one.
  void drop_connection() {
    loop_.connected->store(false);
    backlog_.connection_lost();
    socket_.reset();
  }

  void enter_reconnect_mode(const std::string& reason) {
    ++websocket_drop_events_;
    log::warn(kRealtimeTarget, "AssemblyAI entering reconnect mode for {}: {}", loop_.source,
              reason);
    drop_connection();
  }

  using End = std::optional<std::expected<void, SttBackendError>>;
  static End normal_end() { return std::expected<void, SttBackendError>{}; }

  Task<End> handle(Event event) {
    const AudioSource source = loop_.source;
    switch (event.source) {
      case Source::Close:
        if (event.closed) {
          loop_.connected->store(false);
          log::warn(kRealtimeTarget, "Assembly transcription close channel disconnected for {}",
                    source);
          co_return normal_end();
        }
        if (attempt_) attempt_->abort();
        attempt_.reset();
        log::info(kRealtimeTarget, "Assembly transcription close requested for {}", source);
        if (socket_) {
          take_queued_audio();
          co_await finish_session();
        }
        co_return normal_end();

      case Source::Audio:
        if (event.closed) {
          loop_.connected->store(false);
          if (attempt_) attempt_->abort();
          attempt_.reset();
          log::info(kRealtimeTarget, "Assembly transcription audio channel closed for {}", source);
          if (socket_) co_await finish_session();
          co_return normal_end();
        }
        // Kept while no connection is up: the next one sends it first.
        backlog_.add(event.chunk.position, event.chunk.bytes);
        if (!streaming()) co_return std::nullopt;
        if (auto sent = co_await flush_audio_buffer(*socket_, backlog_, kMinimumFrameBytes,
                                                    kMaximumFrameBytes);
            !sent) {
          if (sent.error().kind() == SttBackendError::Kind::IoError) {
            enter_reconnect_mode("audio chunk send failed: " + sent.error().message());
            co_return std::nullopt;
          }
          log::error(kRealtimeTarget, "NonRecoverableError on handle_incoming_audio_chunk: {}",
                     sent.error().debug());
          co_return End(std::unexpected(sent.error()));
        }
        co_return std::nullopt;

      case Source::Reconnect:
        if (!loop_.connected->load() && !attempt_ && !socket_) launch_attempt();
        co_return std::nullopt;

      case Source::AttemptDone:
        attempt_.reset();
        if (event.task_failure) {
          ++reconnect_failures_;
          log::error(kRealtimeTarget, "AssemblyAI reconnect task join error for {}: {}", source,
                     *event.task_failure);
          co_return std::nullopt;
        }
        if (event.attempt && *event.attempt) {
          if (!connected_once_) {
            log::info(kRealtimeTarget,
                      "Assembly transcription websocket connected for {} (stereo: {})", source,
                      loop_.stereo);
          } else {
            log::info(kRealtimeTarget, "AssemblyAI reconnected for {}", source);
          }
          connected_once_ = true;
          if (auto dropped = backlog_.take_dropped_bytes()) {
            log::warn(kRealtimeTarget,
                      "AssemblyAI dropped {} ms of audio for {} while it was disconnected: the "
                      "oldest audio beyond {} s is not kept",
                      dropped / kPcmBytesPerMillisecond, source,
                      kBacklogBytes / kPcmBytesPerMillisecond / 1000);
          }
          // Its times count from the first audio it gets: where the backlog stands.
          offsets_.begin_connection(backlog_.front_position());
          socket_ = std::move(**event.attempt);
          auto waker = loop_.waker;
          socket_->set_message_waker([waker] { waker->wake(); });
          loop_.connected->store(true);
          co_return std::nullopt;
        }
        if (event.attempt) {
          ++reconnect_failures_;
          const SttBackendError& error = event.attempt->error();
          if (error.kind() == SttBackendError::Kind::Unrecoverable) {
            log::error(kRealtimeTarget,
                       "AssemblyAI hit an unrecoverable error for {}, stopping transcription: {}",
                       source, error.display());
            co_return End(std::unexpected(error));
          }
          log::warn(kRealtimeTarget, "AssemblyAI reconnect failed for {}: {}", source,
                    error.display());
        }
        co_return std::nullopt;

      case Source::Flush:
        if (!streaming()) co_return std::nullopt;
        if (auto sent = co_await flush_audio_buffer(*socket_, backlog_, kMinimumFrameBytes,
                                                    kMaximumFrameBytes);
            !sent) {
          if (sent.error().kind() == SttBackendError::Kind::IoError) {
            enter_reconnect_mode("audio flush failed: " + sent.error().message());
            co_return std::nullopt;
          }
          co_return End(std::unexpected(sent.error()));
        }
        co_return std::nullopt;

      case Source::Message:
        co_return handle_message(std::move(*event.message));
    }
    co_return std::nullopt;
  }

  End handle_message(RealtimeMessage message) {
    using Kind = RealtimeMessage::Kind;
    switch (message.kind) {
      case Kind::Text:
        handle_stt_message(loop_.source, std::move(message.payload), shifted_subscriber_);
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

  // The orderly end of a service session: all the audio left (the remainder under one frame
  // too: these are the meeting's last words), Terminate, the turns the service finishes after
  // it, then a close frame; every step inside the finish limit.
  Task<void> finish_session() {
    const AudioSource source = loop_.source;
    const auto finish_deadline = Clock::now() + loop_.timings.finish_limit;
    // A send still running when the limit passes is cut by dropping the connection.
    runtime::DeadlineGuard watchdog(loop_.waker->strand(), finish_deadline,
                                    [socket = socket_.get()] { socket->abort(); });
    if (auto sent = co_await flush_audio_buffer(*socket_, backlog_, 1, kMaximumFrameBytes); !sent) {
      log::warn(kRealtimeTarget, "Failed to flush final audio chunk before closing for {}: {}",
                source, sent.error().display());
    }
    if (auto terminated = co_await socket_->send_terminate(); !terminated) {
      log::warn(kRealtimeTarget, "Failed to send terminate message to AssemblyAI for {}: {}",
                source, terminated.error().message);
    } else {
      const auto drain_deadline =
          std::min(Clock::now() + loop_.timings.drain_limit, finish_deadline);
      auto quiet_deadline = Clock::now() + loop_.timings.drain_wait;
      while (true) {
        if (auto message = socket_->next_message()) {
          if (message->is_final()) break;
          if (message->kind == RealtimeMessage::Kind::Text) {
            handle_stt_message(source, std::move(message->payload), shifted_subscriber_);
          }
          quiet_deadline = Clock::now() + loop_.timings.drain_wait;
          continue;
        }
        auto until = std::min(quiet_deadline, drain_deadline);
        if (Clock::now() >= until) break;
        co_await loop_.waker->wait_until(until);
      }
    }
    log::info(kRealtimeTarget, "Closing Assembly transcription session for {}", source);
    if (auto closed = co_await socket_->send_close(); !closed) {
      log::warn(kRealtimeTarget, "Failed to send close frame to AssemblyAI for {}: {}", source,
                closed.error().message);
    }
  }

  void log_metrics() const {
    log::info(kRealtimeTarget,
              "Assembly transcription loop exited for {} with metrics: reconnect_attempts={}, "
              "reconnect_failures={}, websocket_close_events={}, websocket_error_events={}, "
              "websocket_drop_events={}",
              loop_.source, reconnect_attempts_, reconnect_failures_, websocket_close_events_,
              websocket_error_events_, websocket_drop_events_);
  }

  TranscriptionLoop& loop_;
  Ticker reconnect_;
  Ticker flush_;
  std::mt19937_64 random_;
  ConnectionOffsets offsets_;
  TextOutputCallback shifted_subscriber_;
  std::optional<std::string> token_;  // the last session token the provider gave
  AudioBacklog backlog_;
  std::unique_ptr<RealtimeSocket> socket_;
  std::optional<Attempt> attempt_;
  bool connected_once_ = false;
  std::uint64_t reconnect_attempts_ = 0;
  std::uint64_t reconnect_failures_ = 0;
  std::uint64_t websocket_close_events_ = 0;
  std::uint64_t websocket_error_events_ = 0;
  std::uint64_t websocket_drop_events_ = 0;  // lost without a close frame or a transport error
};

}  // namespace

LoopWaker::LoopWaker(Strand strand) : strand_(strand), timer_(strand) {}

void LoopWaker::wake() {
  // A wake already pending has its cancel on the way, and the loop polls every source after it.
  if (pending_.exchange(true)) return;
  // Callers are capture threads.
  runtime::post_onto_strand(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
}

Task<void> LoopWaker::wait_until(Clock::time_point deadline) {
  if (pending_.exchange(false)) co_return;
  timer_.expires_at(deadline);
  co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  pending_.store(false);
}

void LoopCompletion::finish(std::optional<SttBackendError> error) {
  {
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
  return finished_.wait_for(lock, bound, [&] { return done_; });
}

std::optional<SttBackendError> LoopCompletion::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

Task<std::expected<void, SttBackendError>> flush_audio_buffer(RealtimeSocket& socket,
                                                              AudioBacklog& backlog,
                                                              std::size_t minimum,
                                                              std::size_t maximum) {
  while (auto frame = backlog.take_frame(minimum, maximum)) {
    if (auto sent = co_await socket.send_audio(*frame); !sent) {
      backlog.unsent(*frame);
      co_return sent;
    }
    backlog.sent(*frame);
  }
  co_return std::expected<void, SttBackendError>{};
}

Task<std::expected<void, SttBackendError>> run_transcription_loop(TranscriptionLoop loop) {
  Session session(loop);
  co_return co_await session.run();
}

Task<void> transcription_task(TranscriptionLoop loop) {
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
    std::string what = base::describe_exception(std::current_exception());
    log::error(kRealtimeTarget, "AssemblyAI transcription task failed for {}: {}", source, what);
    failure = SttBackendError::io_error(what);
  }
  if (completion) completion->finish(std::move(failure));
}

}  // namespace murmurscope::platform::stt

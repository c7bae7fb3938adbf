// The session loop of one speech-to-text stream: an asynchronous task that sends the stream's
// 16 kHz PCM to the realtime service in frames of 1,600–32,000 bytes, hands every text message
// to the message handler, replaces lost connections (one attempt at a time, at most one per
// reconnect tick, without limit, each with the session token current at that moment), and ends
// the service session in order when it is closed: the audio still queued, "Terminate", the
// turns the service finishes after it and a close frame, all within the finish limit.
// Audio that comes while no connection is up waits (AudioBacklog, up to 30 s) and goes first on
// the next one, with the speech no final turn of the lost connection covered, no faster than
// about twice real time; turns of every connection reach the subscriber on the stream's own
// scale, in meeting time (ConnectionOffsets). That state lives in reconnect_state.h. Whether the
// user must be told that transcription is paused or lost audio goes to the status callback.
//
// The loop and everything it starts (attempts, the socket's reader) run on one strand. Other
// threads reach it only through the two channels (whose senders wake it) and the shared
// connected flag. Nobody joins it; LoopCompletion reports when it has ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/bounded_channel.h"
#include "platform/stt/audio_source.h"
#include "platform/stt/realtime_socket.h"
#include "platform/stt/stt_mode.h"
#include "platform/stt/text_output.h"

namespace murmurscope::platform::stt {

inline constexpr std::size_t kMinimumFrameBytes = 1600;   // 50 ms of 16 kHz 16-bit mono
inline constexpr std::size_t kMaximumFrameBytes = 32000;  // 1 s
inline constexpr std::size_t kAudioChannelCapacity = 500;

struct SessionTimings {
  std::chrono::milliseconds reconnect_interval{1000};
  std::chrono::milliseconds flush_interval{50};
  std::chrono::milliseconds attempt_limit{5000};
  // After "Terminate" the drain reads until the service's "Termination" (or a close, an error,
  // the end of the stream), or until the service has been quiet this long: a busy service
  // finishes the last turn late.
  std::chrono::milliseconds drain_wait{3000};
  // The whole drain after "Terminate", however chatty or slow the service is.
  std::chrono::milliseconds drain_limit{2500};
  // The whole orderly end (last audio, "Terminate", drain, close frame), inside the stop's wait
  // for the streams; a send still running when it passes is cut by dropping the connection.
  std::chrono::milliseconds finish_limit{2800};
  // Audio that waited (a reconnect's gap, the speech a lost connection left unfinished) leaves
  // no faster than this, twice real time, after a first second's worth: a service that works
  // through audio in order keeps up and still answers the keep-alive. Live audio comes at real
  // time and is never held.
  std::uint64_t catch_up_bytes_per_second = 2 * 32000;
};

// What the user is told about one stream during a recording.
struct TranscriptionStatus {
  bool paused = false;      // no connection for 10 s: nothing of the source reaches the service
  bool audio_lost = false;  // audio had to be dropped at the backlog's bound; stays to the end
  bool operator==(const TranscriptionStatus&) const = default;
};
// Called on the loop's strand at every change (not for the first, all-clear state).
using TranscriptionStatusCallback = std::function<void(TranscriptionStatus)>;

// The signed-in session's token at this moment, or nothing while there is none. Called on the
// loop's strand before every connection attempt; must not block.
using SessionTokenProvider = std::function<std::optional<std::string>()>;

// Wakes the loop's single wait point. wake() may be called from any thread.
// The strand is held by its own type: the last owner may be any thread, and an executor that
// holds a strand shares a count the thread sanitizer cannot follow across threads.
class LoopWaker : public std::enable_shared_from_this<LoopWaker> {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  explicit LoopWaker(Strand strand);
  void wake();
  // Loop strand only: returns at the deadline or at the next wake().
  Task<void> wait_until(std::chrono::steady_clock::time_point deadline);
  // Loop strand only.
  boost::asio::any_io_executor strand() const { return strand_; }

 private:
  Strand strand_;
  boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                    boost::asio::wait_traits<std::chrono::steady_clock>, Strand>
      timer_;
  std::atomic<bool> pending_{false};
};

struct AudioChunk {
  std::uint64_t position = 0;  // of its first byte in the stream's PCM since its first audio
  std::vector<std::uint8_t> bytes;
};

// When pushed audio wakes the loop: once enough waits for a frame, not at every chunk (a
// capture thread pushes one every few milliseconds). The flush tick takes whatever came without
// a wake, so a wake missed in a race costs at most one tick. A producer counts a chunk only once
// it is in the channel, so the count never holds more than the channel does and a loop told not
// to wait always finds audio.
class AudioWakeGate {
 public:
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
  // Producer, after its send: `bytes` joined the queue; true when they make up what the loop
  // waits for.
  bool queued(std::size_t bytes) {
    const auto size = static_cast<std::int64_t>(bytes);
    const auto before = queued_.fetch_add(size);
    const auto wanted = wanted_.load();
    return before < wanted && before + size >= wanted;
  }
  // Loop: a chunk of `bytes` left the channel.
  void taken(std::size_t bytes) { queued_.fetch_sub(static_cast<std::int64_t>(bytes)); }
  // Loop, before it waits: wake it once `bytes` more are queued (kNever: only the ticks). True
  // when that many already are, so that it should not wait.
  bool want(std::int64_t bytes) {
    wanted_.store(std::max<std::int64_t>(1, bytes));
    return queued_.load() >= wanted_.load();
  }

 private:
  std::atomic<std::int64_t> queued_{0};
  std::atomic<std::int64_t> wanted_{1};
};

// A channel sender that wakes the loop when it is dropped and after a send: after every one, or,
// given a gate (audio), after those the gate lets through.
template <typename T>
class WakingSender {
 public:
  WakingSender(base::Sender<T> sender, std::shared_ptr<LoopWaker> waker,
               std::shared_ptr<AudioWakeGate> gate = nullptr)
      : sender_(std::move(sender)), waker_(std::move(waker)), gate_(std::move(gate)) {}
  WakingSender(WakingSender&&) noexcept = default;
  WakingSender& operator=(WakingSender&&) noexcept = default;
  ~WakingSender() {
    sender_ = base::Sender<T>();
    if (waker_) waker_->wake();
  }
  std::expected<void, base::ChannelError> try_send(T value) {
    std::size_t bytes = 0;
    if constexpr (std::is_same_v<T, AudioChunk>) bytes = value.bytes.size();
    auto sent = sender_.try_send(std::move(value));
    if (sent && (!gate_ || gate_->queued(bytes)) && waker_) waker_->wake();
    return sent;
  }

 private:
  base::Sender<T> sender_;
  std::shared_ptr<LoopWaker> waker_;
  std::shared_ptr<AudioWakeGate> gate_;  // may be null
};

struct CloseSignal {};

// Set once the loop has ended (its last turns handled); waited for with a bound by a stop.
class LoopCompletion {
 public:
  void finish(std::optional<SttBackendError> error);
  bool done() const;
  // Any thread except the loop's own strand; false when `bound` passed first.
  bool wait_for(std::chrono::milliseconds bound) const;
  std::optional<SttBackendError> error() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  bool done_ = false;
  std::optional<SttBackendError> error_;
};

// Opens one connection (connect_realtime in the product); runs on the loop's strand.
using RealtimeConnector =
    std::function<Task<std::expected<std::unique_ptr<RealtimeSocket>, SttBackendError>>(
        std::string token, SttMode mode)>;

struct TranscriptionLoop {
  SessionTokenProvider token_provider;
  AudioSource source = AudioSource::Microphone;
  bool stereo = false;
  SttMode mode = SttMode::Default;
  base::Receiver<CloseSignal> close_receiver;
  base::Receiver<AudioChunk> audio_receiver;
  std::shared_ptr<AudioWakeGate> audio_gate = std::make_shared<AudioWakeGate>();  // the sender's
  TextOutputCallback subscriber;
  std::shared_ptr<std::atomic<bool>> connected;
  std::shared_ptr<LoopWaker> waker;  // its strand runs the loop
  RealtimeConnector connector;
  SessionTimings timings;
  std::shared_ptr<LoopCompletion> completion;  // may be null
  TranscriptionStatusCallback on_status;       // may be null
};

// The loop itself; must run on `loop.waker->strand()`.
Task<std::expected<void, SttBackendError>> run_transcription_loop(TranscriptionLoop loop);

// The loop as a detached task: logs its result, reports completion, never throws.
Task<void> transcription_task(TranscriptionLoop loop);

}  // namespace murmurscope::platform::stt

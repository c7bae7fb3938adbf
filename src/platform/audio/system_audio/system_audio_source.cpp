/*
 * Runs the loopback thread's life from the owner's side and hands out the consumer end of its
 * ring. start() gives the thread shares of the audio objects and its ends of two channels, then
 * waits for one start message; stop() signals through the other channel. Both stop() and a failed
 * start finish in join_thread(), which watches an ended flag that owner and thread hold jointly.
 */
#include "platform/audio/system_audio/system_audio_source.h"

#include <algorithm>
#include <cassert>

#include "log_pipeline/log.h"
#include "platform/audio/system_audio/loopback_thread.h"

namespace murmurscope::platform::audio::system_audio {

using Kind = AudioSourceError::Kind;

SystemAudioSource::SystemAudioSource(std::shared_ptr<os::audio::AudioSystem> audio,
                                     std::shared_ptr<const os::processes::ProcessTable> processes)
    : audio_(std::move(audio)), processes_(std::move(processes)) {}

SystemAudioSource::~SystemAudioSource() { (void)stop(); }

std::expected<SampleRingConsumer, AudioSourceError> SystemAudioSource::start(
    std::size_t capacity, AudioErrorNotifier notifier) {
  assert(capacity > 0 && "the loopback ring needs room for at least one sample");
  auto [stop_sender, stop_receiver] = base::make_channel<StopSignal>(1);
  auto [start_sender, start_receiver] = base::make_channel<StartMessage>(1);
  auto ring = audio_processor::make_sample_ring(capacity, doorbell_);
  // Each start gets its own flag, so a thread left over from an earlier start can only set the old
  // one.
  auto thread_ended = std::make_shared<std::atomic<bool>>(false);

  auto thread = base::OutcomeThread<std::monostate>::spawn(
      std::string(kThreadName),
      [args = LoopbackThreadArgs{audio_, processes_, std::move(stop_receiver),
                                 std::move(ring.producer), std::move(notifier),
                                 std::move(start_sender)},
       thread_ended]() mutable {
        // A destructor sets the flag, so it is raised on an exception too and join_thread() need
        // not wait out its bound.
        struct MarkEnded {
          std::atomic<bool>& flag;
          ~MarkEnded() { flag.store(true); }
        } mark{*thread_ended};
        loopback_capture_thread(std::move(args));
        return std::monostate{};
      });
  if (!thread) return std::unexpected(AudioSourceError(Kind::ThreadSpawnFailed, thread.error()));
  thread_ended_ = thread_ended;

  auto& clock = audio_->clock();
  std::optional<StartMessage> message;
  bool ended = false;
  // An empty channel keeps the wait going. A closed one ends it early, since a thread that dropped
  // its sender can no longer report.
  clock.wait_until(clock.now() + kStartTimeout, [&] {
    auto received = start_receiver.try_recv();
    if (received) {
      message = std::move(*received);
      return true;
    }
    ended = received.error() == base::ChannelError::Closed;
    return ended;
  });

  // Two levels: the optional tells whether a message came, the expected inside it whether the
  // start succeeded.
  if (message && *message) {
    log::info(kTarget, "Windows WASAPI loopback started at {}Hz {}ch",
              (*message)->device_sample_rate, (*message)->device_channels);
    device_info_ = std::move(**message);
    stop_sender_ = std::move(stop_sender);
    thread_ = std::move(*thread);
    return std::move(ring.consumer);
  }
  if (message) {
    // The thread must be in the member first, because join_thread() works on thread_. No stop
    // signal is needed after a reported failure.
    thread_ = std::move(*thread);
    join_thread();
    return std::unexpected(std::move(message->error()));
  }
  // Nothing by the deadline, or the thread ended without a word.
  (void)stop_sender.try_send(StopSignal{});
  thread_ = std::move(*thread);
  join_thread();
  return std::unexpected(AudioSourceError(Kind::InitializationFailed,
                                          "Timed out waiting for WASAPI loopback startup"));
}

void SystemAudioSource::join_thread() {
  if (!thread_.joinable()) return;
  // The end is awaited on the audio clock, like the start, so that a test's clock sees the stop
  // waiting; the bound holds in real time as well.
  using std::chrono::steady_clock;
  const auto real_deadline = steady_clock::now() + kJoinBound;
  auto& clock = audio_->clock();
  clock.wait_until(clock.now() + kJoinBound,
                   [&] { return thread_ended_->load() || steady_clock::now() >= real_deadline; });
  // The join gets only what is left of the bound: after 4 s of waiting, 6 s remain. A passed
  // deadline gives zero, and rounding up keeps a remainder below 1 ms from becoming zero.
  const auto left = std::max(steady_clock::duration::zero(), real_deadline - steady_clock::now());
  // Not ended in time, or ended by an exception: the text says which.
  if (auto joined = thread_.join_for(std::chrono::ceil<std::chrono::milliseconds>(left)); !joined) {
    log::warn(kTarget, "Failed to join loopback thread: {}", joined.error());
  }
}

// The signal goes out before the join, which would otherwise wait for a thread nobody told to end.
// With nothing running, both steps are skipped and only the log line is written.
std::expected<void, AudioSourceError> SystemAudioSource::stop() {
  if (stop_sender_) {
    // A full channel already holds a stop signal; a closed one means the thread has ended.
    (void)stop_sender_->try_send(StopSignal{});
    stop_sender_.reset();
  }
  join_thread();
  log::info(kTarget, "Windows system audio stopped");
  return {};
}

}  // namespace murmurscope::platform::audio::system_audio

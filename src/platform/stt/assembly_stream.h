// The speech-to-text backend of one audio source during one recording, for a whole meeting.
//
// Use, from the source's worker thread:
//   1. create it with the source, a provider of the current session token (asked again before
//      every connection attempt, so reconnects after the hourly refresh use the new token), the
//      stereo flag, the mode and the sample rate of the blocks it will be given;
//   2. subscribe the callback that puts turns into the recording's transcript store
//      (transcript::on_text_output); turns arrive on the stream's own scale: numbers that never
//      repeat across reconnects, times in milliseconds of the stream's audio since its start
//      (meeting time, also across reconnects);
//   3. start it: the session loop is spawned on the runtime and connects by itself;
//   4. push_audio for every block: converted to 16 kHz mono PCM and queued, never waiting; while
//      no connection is up the loop keeps it (up to 30 s) for the next one;
//   5. close at stop: the loop sends what is still queued, "Terminate", hands on the turns the
//      service finishes after it and closes, within SessionTimings::finish_limit;
//   6. wait_finished(bound) before converting the store: true once the last turns are in.
//      After close, the loop ends within the send bound plus the finish limit (4.5 s with the
//      defaults; about 2.5 s when the connection is healthy).
// None of these wait on the network; they share only the connected flag and two channels with
// the loop.
//
// Threading: subscribe/start/push_audio/close/wait_finished from one non-runtime thread (the
// worker). The subscriber runs on the loop's task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "platform/stt/connect_realtime.h"
#include "platform/stt/session_loop.h"

namespace murmurscope::platform::stt {

// What a stream needs besides its own values: where its loop runs and how it connects.
struct SttEnvironment {
  boost::asio::any_io_executor executor;  // the shared runtime; each loop gets its own strand
  RealtimeConfig realtime;
  SessionTimings timings;
  // Replaces connect_realtime when set.
  RealtimeConnector connector;
};

inline constexpr std::uint32_t kCaptureRateHz = 48000;

class AssemblyStream {
 public:
  AssemblyStream(SessionTokenProvider token_provider, AudioSource source, bool stereo, SttMode mode,
                 SttEnvironment environment, std::uint32_t input_rate_hz = kCaptureRateHz);
  ~AssemblyStream();
  AssemblyStream(const AssemblyStream&) = delete;
  AssemblyStream& operator=(const AssemblyStream&) = delete;

  // Replaces an earlier callback; call before start.
  void subscribe(TextOutputCallback callback);
  // Told whenever the stream's transcription pauses, goes on or has lost audio (on the loop's
  // task); call before start.
  void on_status(TranscriptionStatusCallback callback) { on_status_ = std::move(callback); }
  // Once; spawns the session loop and returns at once. Stops the process when called without
  // a subscriber ("Must subscribe before calling start.") or a second time.
  std::expected<void, SttBackendError> start();
  // Interleaved stereo or mono float samples at the stream's input rate. Drops the block
  // silently after close or when the channel is full (its time still counts); IoError only when
  // the loop has ended.
  std::expected<void, SttBackendError> push_audio(std::span<const float> samples);
  // Signals the end and returns at once; the loop finishes the service session by itself.
  std::expected<void, SttBackendError> close();
  // Waits at most `bound` for the loop to end, its last turns handled. True when it ended (or
  // never ran).
  bool wait_finished(std::chrono::milliseconds bound) const;

  SttMode mode() const { return mode_; }
  bool stereo() const { return stereo_; }
  bool connected() const { return connected_->load(); }

 private:
  SessionTokenProvider token_provider_;
  std::shared_ptr<std::atomic<bool>> connected_;
  TextOutputCallback subscriber_;
  TranscriptionStatusCallback on_status_;
  std::optional<WakingSender<CloseSignal>> close_sender_;
  std::optional<WakingSender<AudioChunk>> audio_sender_;
  bool stereo_;
  std::optional<AudioSource> source_;
  AudioSource source_label_;
  SttMode mode_;
  SttEnvironment environment_;
  std::uint32_t input_rate_hz_;
  std::shared_ptr<LoopCompletion> completion_;
  std::uint64_t pushed_bytes_ = 0;  // PCM made from the audio pushed since the start
  bool closed_ = false;
};

// The stream of one source in the mode its language asks for; not yet started.
std::unique_ptr<AssemblyStream> select_stt_backend(SessionTokenProvider token_provider,
                                                   AudioSource source, bool stereo,
                                                   std::optional<std::string_view> language,
                                                   SttEnvironment environment);

}  // namespace murmurscope::platform::stt

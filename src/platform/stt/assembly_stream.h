// The speech-to-text backend of one audio source during one recording. The source's worker
// thread subscribes a callback, starts the stream (which spawns its session loop on the
// runtime), feeds it 48 kHz blocks and closes it. None of these wait on the network; they
// share only the connected flag and two channels with the loop.
//
// Threading: subscribe/start/push_audio/close/wait_finished from one non-runtime thread (the
// worker). The subscriber runs on the loop's task.
#pragma once

#include <atomic>
#include <chrono>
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

class AssemblyStream {
 public:
  AssemblyStream(std::string token, AudioSource source, bool stereo, SttMode mode,
                 SttEnvironment environment);
  ~AssemblyStream();
  AssemblyStream(const AssemblyStream&) = delete;
  AssemblyStream& operator=(const AssemblyStream&) = delete;

  // Replaces an earlier callback; call before start.
  void subscribe(TextOutputCallback callback);
  // Once; spawns the session loop and returns at once. Stops the process when called without
  // a subscriber ("Must subscribe before calling start.") or a second time.
  std::expected<void, SttBackendError> start();
  // Drops the block silently while no connection is up or the channel is full; IoError only
  // when the loop has ended.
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
  std::optional<std::string> token_;
  std::shared_ptr<std::atomic<bool>> connected_;
  TextOutputCallback subscriber_;
  std::optional<WakingSender<CloseSignal>> close_sender_;
  std::optional<WakingSender<AudioChunk>> audio_sender_;
  bool stereo_;
  std::optional<AudioSource> source_;
  AudioSource source_label_;
  SttMode mode_;
  SttEnvironment environment_;
  std::shared_ptr<LoopCompletion> completion_;
};

// The stream of one source in the mode its language asks for; not yet started.
std::unique_ptr<AssemblyStream> select_stt_backend(std::string token, AudioSource source,
                                                   bool stereo,
                                                   std::optional<std::string_view> language,
                                                   SttEnvironment environment);

}  // namespace murmurscope::platform::stt

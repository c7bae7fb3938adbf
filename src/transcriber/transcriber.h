// The recording and transcript service, shared once as application state behind a blocking
// mutex (SharedTranscriber). The recording commands hold the lock while they start or stop a
// recording; the quit checks and the update manager only peek at the recording flag and never
// wait for the lock. Any thread.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/transcriber_error/transcriber_error.h"
#include "shell/core/app/app_handle.h"
#include "transcriber/recording_environment.h"
#include "transcriber/recording_session.h"

namespace murmurscope::transcriber {

// Idle when default-built: no recording session, not recording.
struct Transcriber {
  // Set exactly while `session` is present.
  bool recording_in_progress = false;
  std::optional<RecordingSession> session;
};

// Refuses a second recording; otherwise makes both streams (system stereo, microphone mono, in
// the mode of `language`), the capture sources and the echo processor, and starts the session.
// On failure the transcriber is unchanged.
std::expected<void, platform::audio::TranscriberError> start_transcriber(
    Transcriber& transcriber, const RecordingEnvironment& environment, const EventSink& emit,
    std::string session_token, platform::stt::SessionTokenProvider token_provider,
    std::string capture_id, std::optional<std::string> language);

// Clears the flag and takes the session first, so the transcriber is idle afterwards whatever
// fails; without a session, an empty body and had_session false. With a deadline, every wait of
// the stop ends by then (stop_session).
StopOutcome stop_recording(Transcriber& transcriber,
                           std::optional<std::chrono::steady_clock::time_point> deadline = {});

class SharedTranscriber {
 public:
  // Access to the transcriber while the lock is held.
  class Guard {
   public:
    Transcriber* operator->() const { return value_; }
    Transcriber& operator*() const { return *value_; }

   private:
    friend class SharedTranscriber;
    Guard(std::unique_lock<std::timed_mutex> lock, Transcriber* value)
        : lock_(std::move(lock)), value_(value) {}
    std::unique_lock<std::timed_mutex> lock_;
    Transcriber* value_;
  };

  explicit SharedTranscriber(RecordingEnvironment environment = {})
      : environment_(std::move(environment)) {}

  const RecordingEnvironment& environment() const { return environment_; }

  // Waits for the lock.
  Guard lock();
  // The lock when it is free at this instant.
  std::optional<Guard> try_lock();
  // The lock when it comes free within `bound`.
  std::optional<Guard> try_lock_for(std::chrono::milliseconds bound);

  // Whether a recording runs, without waiting: a lock held elsewhere (a recording starting or
  // stopping) counts as recording.
  bool is_recording_now();

 private:
  RecordingEnvironment environment_;
  std::timed_mutex mutex_;
  Transcriber value_;
};

// The registered transcriber; a missing registration throws shell::MissingStateError (a broken
// start-up, which stops the process on the main thread).
std::shared_ptr<SharedTranscriber> transcriber_state(const shell::AppHandle& app);

}  // namespace murmurscope::transcriber

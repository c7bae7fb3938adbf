// The recording and transcript service, shared once as application state behind a blocking
// mutex (SharedTranscriber). The recording commands hold the lock while they start or stop a
// recording; the quit checks and the update manager only peek at the recording flag and never
// wait for the lock. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "shell/core/app/app_handle.h"

namespace murmurscope::transcriber {

inline constexpr std::string_view kTarget = "Murmurscope::transcriber";

// Idle when default-built: no recording session, not recording.
struct Transcriber {
  // True from the start of a recording until it stops.
  bool recording_in_progress = false;
};

class SharedTranscriber {
 public:
  // Access to the transcriber while the lock is held.
  class Guard {
   public:
    Transcriber* operator->() const { return value_; }
    Transcriber& operator*() const { return *value_; }

   private:
    friend class SharedTranscriber;
    Guard(std::unique_lock<std::mutex> lock, Transcriber* value)
        : lock_(std::move(lock)), value_(value) {}
    std::unique_lock<std::mutex> lock_;
    Transcriber* value_;
  };

  explicit SharedTranscriber(Transcriber value = {}) : value_(std::move(value)) {}

  // Waits for the lock.
  Guard lock();
  // The lock when it is free at this instant.
  std::optional<Guard> try_lock();

  // Whether a recording runs, without waiting: a lock held elsewhere (a recording starting or
  // stopping) counts as recording.
  bool is_recording_now();

 private:
  std::mutex mutex_;
  Transcriber value_;
};

// The registered transcriber; a missing registration throws shell::MissingStateError (a broken
// start-up, which stops the process on the main thread).
std::shared_ptr<SharedTranscriber> transcriber_state(const shell::AppHandle& app);

}  // namespace murmurscope::transcriber

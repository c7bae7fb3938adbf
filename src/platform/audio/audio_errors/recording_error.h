// The error of a recording's audio side (the payload of the session's AudioError) and of the
// speaker diarizer. Plain values.
#pragma once

#include <string>
#include <variant>

#include "platform/audio/audio_errors/audio_source_error.h"
#include "platform/audio/audio_errors/device_watcher_error.h"

namespace murmurscope::platform::audio::audio_errors {

class RecordingError {
 public:
  enum class Kind { AlreadyRecording, RecordingSessionNotStarted, SourceError, DeviceWatcherError };

  static RecordingError already_recording() { return RecordingError(Kind::AlreadyRecording); }
  static RecordingError recording_session_not_started() {
    return RecordingError(Kind::RecordingSessionNotStarted);
  }
  static RecordingError source_error(AudioSourceError error) {
    return RecordingError(std::move(error));
  }
  static RecordingError device_watcher_error(DeviceWatcherError error) {
    return RecordingError(std::move(error));
  }

  Kind kind() const { return kind_; }
  // "Audio source error: …" around the source error's display text; a watcher error's text alone.
  std::string display() const;
  // SourceError(RuntimeError(Unknown("x"))), AlreadyRecording
  std::string debug() const;

  friend bool operator==(const RecordingError&, const RecordingError&) = default;

 private:
  explicit RecordingError(Kind kind) : kind_(kind) {}
  explicit RecordingError(AudioSourceError error)
      : kind_(Kind::SourceError), payload_(std::move(error)) {}
  explicit RecordingError(DeviceWatcherError error)
      : kind_(Kind::DeviceWatcherError), payload_(std::move(error)) {}

  Kind kind_;
  std::variant<std::monostate, AudioSourceError, DeviceWatcherError> payload_;
};

class DiarizerError {
 public:
  explicit DiarizerError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // "InitError: …"
  std::string display() const { return "InitError: " + text_; }
  // InitError("…")
  std::string debug() const;

  friend bool operator==(const DiarizerError&, const DiarizerError&) = default;

 private:
  std::string text_;
};

}  // namespace murmurscope::platform::audio::audio_errors

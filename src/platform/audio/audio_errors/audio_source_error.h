// Errors of a capture source and of a capture worker, and the run-time failure of a running
// capture stream. Plain values: any thread may make, copy or print them.
#pragma once

#include <string>
#include <utility>

namespace murmurscope::platform::audio::audio_errors {

class CaptureRuntimeError {
 public:
  enum class Kind {
    DeviceUnavailable,  // the capture device went away
    StreamError,        // the stream failed, the device may still be there
    Unknown,
  };

  CaptureRuntimeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // A recoverable failure makes the capture worker restart its source.
  bool is_recoverable() const { return kind_ != Kind::Unknown; }
  // StreamError("Buffer underrun/overrun occurred."); this type has no display text.
  std::string debug() const;

  friend bool operator==(const CaptureRuntimeError&, const CaptureRuntimeError&) = default;

 private:
  Kind kind_;
  std::string text_;
};

class AudioSourceError {
 public:
  enum class Kind {
    DeviceUnavailable,
    InitializationFailed,
    UnsupportedFormat,
    ConfigurationFailed,
    StartFailed,
    StopFailed,
    ThreadSpawnFailed,
    RuntimeError,
  };

  // Any kind except RuntimeError, which carries a CaptureRuntimeError instead of a text.
  AudioSourceError(Kind kind, std::string text);
  explicit AudioSourceError(CaptureRuntimeError runtime_error);

  Kind kind() const { return kind_; }
  // The text payload; for RuntimeError the runtime error's own text.
  const std::string& text() const { return runtime_error_.text(); }
  const CaptureRuntimeError& runtime_error() const { return runtime_error_; }
  bool is_recoverable() const {
    return kind_ == Kind::RuntimeError && runtime_error_.is_recoverable();
  }

  // "Unsupported audio format: …"; RuntimeError shows the runtime error's debug form.
  std::string display() const;
  // UnsupportedFormat("…"), RuntimeError(StreamError("…"))
  std::string debug() const;

  friend bool operator==(const AudioSourceError&, const AudioSourceError&) = default;

 private:
  Kind kind_;
  // Holds the text of the text-carrying kinds too, so text() has one home.
  CaptureRuntimeError runtime_error_;
};

const char* kind_name(CaptureRuntimeError::Kind kind);
const char* kind_name(AudioSourceError::Kind kind);

}  // namespace murmurscope::platform::audio::audio_errors

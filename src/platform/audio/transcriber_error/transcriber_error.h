// The error of the recording session and of the recording commands; the commands return its
// display text to the interface. A plain value.
#pragma once

#include <string>
#include <variant>

#include "platform/audio/audio_errors/aec_error.h"
#include "platform/audio/audio_errors/recording_error.h"
#include "platform/stt/stt_backend_error.h"

namespace murmurscope::platform::audio {

class TranscriberError {
 public:
  enum class Kind {
    AudioError,
    DiarizerError,
    EchoProcessorError,
    InitializeError,
    ShutdownError,
    SttBackendError,
    TranscriptionInProgress,
    UnknownError,
  };

  static TranscriberError audio_error(audio_errors::RecordingError e) {
    return {Kind::AudioError, std::move(e)};
  }
  static TranscriberError diarizer_error(audio_errors::DiarizerError e) {
    return {Kind::DiarizerError, std::move(e)};
  }
  static TranscriberError echo_processor_error(audio_errors::AecError e) {
    return {Kind::EchoProcessorError, std::move(e)};
  }
  static TranscriberError initialize_error(std::string text) {
    return {Kind::InitializeError, std::move(text)};
  }
  static TranscriberError shutdown_error(std::string text) {
    return {Kind::ShutdownError, std::move(text)};
  }
  static TranscriberError stt_backend_error(stt::SttBackendError e) {
    return {Kind::SttBackendError, std::move(e)};
  }
  static TranscriberError transcription_in_progress() {
    return {Kind::TranscriptionInProgress, std::monostate{}};
  }
  static TranscriberError unknown_error(std::string text) {
    return {Kind::UnknownError, std::move(text)};
  }

  Kind kind() const { return kind_; }
  // The wrapped error's display text (a speech-to-text error's message alone), the text alone,
  // or "Transcription already started".
  std::string display() const;
  // AudioError(SourceError(…)), InitializeError("boom"), TranscriptionInProgress
  std::string debug() const;

  friend bool operator==(const TranscriberError&, const TranscriberError&) = default;

 private:
  using Payload =
      std::variant<std::monostate, std::string, audio_errors::RecordingError,
                   audio_errors::DiarizerError, audio_errors::AecError, stt::SttBackendError>;
  TranscriberError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

const char* kind_name(TranscriberError::Kind kind);

}  // namespace murmurscope::platform::audio

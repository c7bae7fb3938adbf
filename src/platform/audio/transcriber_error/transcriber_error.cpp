/*
 * Turns a TranscriberError into text. display() and debug() both visit the payload and pick a
 * branch by its type at compile time; display() ignores the kind, while debug() puts the name from
 * kind_name() in front of the payload.
 */
#include "platform/audio/transcriber_error/transcriber_error.h"

#include "base/error.h"

namespace murmurscope::platform::audio {

// With no default case, a compiler can warn about a kind that lacks a name. The return after the
// switch covers values outside the enumeration.
const char* kind_name(TranscriberError::Kind kind) {
  switch (kind) {
    case TranscriberError::Kind::AudioError:
      return "AudioError";
    case TranscriberError::Kind::DiarizerError:
      return "DiarizerError";
    case TranscriberError::Kind::EchoProcessorError:
      return "EchoProcessorError";
    case TranscriberError::Kind::InitializeError:
      return "InitializeError";
    case TranscriberError::Kind::ShutdownError:
      return "ShutdownError";
    case TranscriberError::Kind::SttBackendError:
      return "SttBackendError";
    case TranscriberError::Kind::TranscriptionInProgress:
      return "TranscriptionInProgress";
    case TranscriberError::Kind::UnknownError:
      return "UnknownError";
  }
  return "UnknownError";
}

std::string TranscriberError::display() const {
  return std::visit(
      [](const auto& payload) -> std::string {
        using T = std::decay_t<decltype(payload)>;
        // Only transcription_in_progress() stores a monostate, so one fixed text fits.
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "Transcription already started";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return payload;
        } else {
          // Every remaining payload type must offer display(), and debug() below; one without them
          // does not compile.
          return std::string(payload.display());
        }
      },
      payload_);
}

std::string TranscriberError::debug() const {
  return std::visit(
      [this](const auto& payload) -> std::string {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return kind_name(kind_);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return base::debug_variant(kind_name(kind_), payload);
        } else {
          // The wrapped error's own debug text is nested in parentheses after the kind name.
          return std::string(kind_name(kind_)) + "(" + payload.debug() + ")";
        }
      },
      payload_);
}

}  // namespace murmurscope::platform::audio

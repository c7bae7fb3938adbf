/*
 * Builds the display and debug texts of recording errors by switching on the kind and, for the two
 * wrapping kinds, asking the wrapped error for its own text.
 */
#include "platform/audio/audio_errors/recording_error.h"

#include "base/error.h"

namespace murmurscope::platform::audio::audio_errors {

std::string RecordingError::display() const {
  switch (kind_) {
    case Kind::AlreadyRecording:
      return "Audio recording already in progress";
    case Kind::RecordingSessionNotStarted:
      return "A session must be created. Call prepare_session() to start it";
    // std::get throws std::bad_variant_access when payload_ holds another type. The private
    // constructors set kind_ and payload_ together, so a new wrapping kind needs a constructor
    // that does the same.
    case Kind::SourceError:
      return "Audio source error: " + std::get<AudioSourceError>(payload_).display();
    case Kind::DeviceWatcherError:
      return std::get<DeviceWatcherError>(payload_).display();
  }
  return {};
}

std::string RecordingError::debug() const {
  switch (kind_) {
    case Kind::AlreadyRecording:
      return "AlreadyRecording";
    case Kind::RecordingSessionNotStarted:
      return "RecordingSessionNotStarted";
    case Kind::SourceError:
      return "SourceError(" + std::get<AudioSourceError>(payload_).debug() + ")";
    case Kind::DeviceWatcherError:
      return "DeviceWatcherError(" + std::get<DeviceWatcherError>(payload_).debug() + ")";
  }
  return {};
}

std::string DiarizerError::debug() const { return base::debug_variant("InitError", text_); }

}  // namespace murmurscope::platform::audio::audio_errors

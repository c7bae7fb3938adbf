#include "platform/audio/audio_errors/audio_source_error.h"

#include <fmt/format.h>

#include "base/error.h"

namespace murmurscope::platform::audio::audio_errors {

const char* kind_name(CaptureRuntimeError::Kind kind) {
  switch (kind) {
    case CaptureRuntimeError::Kind::DeviceUnavailable:
      return "DeviceUnavailable";
    case CaptureRuntimeError::Kind::StreamError:
      return "StreamError";
    case CaptureRuntimeError::Kind::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

const char* kind_name(AudioSourceError::Kind kind) {
  switch (kind) {
    case AudioSourceError::Kind::DeviceUnavailable:
      return "DeviceUnavailable";
    case AudioSourceError::Kind::InitializationFailed:
      return "InitializationFailed";
    case AudioSourceError::Kind::UnsupportedFormat:
      return "UnsupportedFormat";
    case AudioSourceError::Kind::ConfigurationFailed:
      return "ConfigurationFailed";
    case AudioSourceError::Kind::StartFailed:
      return "StartFailed";
    case AudioSourceError::Kind::StopFailed:
      return "StopFailed";
    case AudioSourceError::Kind::ThreadSpawnFailed:
      return "ThreadSpawnFailed";
    case AudioSourceError::Kind::RuntimeError:
      return "RuntimeError";
  }
  return "RuntimeError";
}

std::string CaptureRuntimeError::debug() const {
  return base::debug_variant(kind_name(kind_), text_);
}

AudioSourceError::AudioSourceError(Kind kind, std::string text)
    : kind_(kind), runtime_error_(CaptureRuntimeError::Kind::Unknown, std::move(text)) {}

AudioSourceError::AudioSourceError(CaptureRuntimeError runtime_error)
    : kind_(Kind::RuntimeError), runtime_error_(std::move(runtime_error)) {}

std::string AudioSourceError::display() const {
  const std::string& slot = text();
  switch (kind_) {
    case Kind::DeviceUnavailable:
      return fmt::format("Audio device unavailable: {}", slot);
    case Kind::InitializationFailed:
      return fmt::format("Failed to initialize audio system: {}", slot);
    case Kind::UnsupportedFormat:
      return fmt::format("Unsupported audio format: {}", slot);
    case Kind::ConfigurationFailed:
      return fmt::format("Failed to configure audio stream: {}", slot);
    case Kind::StartFailed:
      return fmt::format("Failed to start audio capture: {}", slot);
    case Kind::StopFailed:
      return fmt::format("Failed to stop audio capture: {}", slot);
    case Kind::ThreadSpawnFailed:
      return fmt::format("Failed to spawn audio worker thread: {}", slot);
    case Kind::RuntimeError:
      return fmt::format("Audio capture runtime error: {}", runtime_error_.debug());
  }
  return slot;
}

std::string AudioSourceError::debug() const {
  if (kind_ == Kind::RuntimeError) return fmt::format("RuntimeError({})", runtime_error_.debug());
  return base::debug_variant(kind_name(kind_), text());
}

}  // namespace murmurscope::platform::audio::audio_errors

/*
 * Translates audio layer errors into capture errors, with one mapping for a running stream and one
 * for building it. Both carry the original display text along, so detail lost in the coarser kind
 * stays readable.
 */
#include "platform/audio/audio_errors/stream_error_mapping.h"

namespace murmurscope::platform::audio::audio_errors {

using os::audio::AudioError;
using RuntimeKind = CaptureRuntimeError::Kind;

AudioSourceError map_stream_error(const AudioError& error) {
  RuntimeKind kind = RuntimeKind::Unknown;
  switch (error.kind) {
    case AudioError::Kind::DeviceNotAvailable:
      kind = RuntimeKind::DeviceUnavailable;
      break;
    case AudioError::Kind::StreamInvalidated:
    case AudioError::Kind::BufferXrun:
      kind = RuntimeKind::StreamError;
      break;
    default:
      kind = RuntimeKind::Unknown;
  }
  return AudioSourceError(CaptureRuntimeError(kind, error.display()));
}

// Unlike map_stream_error, this can also yield the non-runtime kinds InitializationFailed and
// ConfigurationFailed, which concern the requested setup.
AudioSourceError map_build_error(const AudioError& error) {
  switch (error.kind) {
    case AudioError::Kind::DeviceNotAvailable:
      return AudioSourceError(CaptureRuntimeError(RuntimeKind::DeviceUnavailable, error.display()));
    case AudioError::Kind::StreamConfigNotSupported:
      return AudioSourceError(AudioSourceError::Kind::InitializationFailed, error.display());
    case AudioError::Kind::InvalidArgument:
      return AudioSourceError(AudioSourceError::Kind::ConfigurationFailed, error.display());
    case AudioError::Kind::StreamIdOverflow:
      return AudioSourceError(CaptureRuntimeError(RuntimeKind::StreamError, error.display()));
    // StreamInvalidated and BufferXrun land here as Unknown, whereas map_stream_error reports them
    // as StreamError.
    default:
      return AudioSourceError(CaptureRuntimeError(RuntimeKind::Unknown, error.display()));
  }
}

}  // namespace murmurscope::platform::audio::audio_errors

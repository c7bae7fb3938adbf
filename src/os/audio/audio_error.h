// Errors of the audio input side (device configuration, stream build, play and run-time stream
// errors), with the texts the capture code shows. A plain value.
#pragma once

#include <string>

namespace murmurscope::os::audio {

struct AudioError {
  enum class Kind {
    DeviceNotAvailable,
    StreamTypeNotSupported,    // default configuration
    StreamConfigNotSupported,  // stream build
    InvalidArgument,           // stream build
    StreamIdOverflow,          // stream build
    StreamInvalidated,         // running stream
    BufferXrun,                // running stream
    BackendSpecific,
  };
  Kind kind = Kind::BackendSpecific;
  std::string description;  // the backend's words; used by BackendSpecific

  // "The requested device is no longer available. For example, it has been unplugged."
  std::string display() const;
  // DeviceNotAvailable; BackendSpecific("…")
  std::string debug() const;

  bool operator==(const AudioError&) const = default;
};

const char* kind_name(AudioError::Kind kind);

}  // namespace murmurscope::os::audio

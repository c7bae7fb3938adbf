/*
 * Renders an audio error as text in two forms: a sentence for display and a short debug form built
 * on the kind's name. The description appears just for BackendSpecific errors; for the other named
 * kinds both forms leave it out.
 */
#include "os/audio/audio_error.h"

#include "base/error.h"

namespace murmurscope::os::audio {

// Without a default case, a compiler can warn when a new kind is missing from the switch.
const char* kind_name(AudioError::Kind kind) {
  switch (kind) {
    case AudioError::Kind::DeviceNotAvailable:
      return "DeviceNotAvailable";
    case AudioError::Kind::StreamTypeNotSupported:
      return "StreamTypeNotSupported";
    case AudioError::Kind::StreamConfigNotSupported:
      return "StreamConfigNotSupported";
    case AudioError::Kind::InvalidArgument:
      return "InvalidArgument";
    case AudioError::Kind::StreamIdOverflow:
      return "StreamIdOverflow";
    case AudioError::Kind::StreamInvalidated:
      return "StreamInvalidated";
    case AudioError::Kind::BufferXrun:
      return "BufferXrun";
    case AudioError::Kind::BackendSpecific:
      return "BackendSpecific";
  }
  // Reached just for a value outside the named kinds, such as one made by a cast.
  return "BackendSpecific";
}

std::string AudioError::display() const {
  switch (kind) {
    case Kind::DeviceNotAvailable:
      return "The requested device is no longer available. For example, it has been unplugged.";
    case Kind::StreamTypeNotSupported:
      return "The requested stream type is not supported by the device.";
    case Kind::StreamConfigNotSupported:
      return "The requested stream configuration is not supported by the device.";
    case Kind::InvalidArgument:
      return "The requested device does not support this capability (invalid argument)";
    case Kind::StreamIdOverflow:
      return "Adding a new stream ID would cause an overflow";
    case Kind::StreamInvalidated:
      return "The stream configuration is no longer valid and must be rebuilt.";
    case Kind::BufferXrun:
      return "Buffer underrun/overrun occurred.";
    case Kind::BackendSpecific:
      return "A backend-specific error has occurred: " + description;
  }
  // The same fallback for a value outside the named kinds: the bare description, without a prefix.
  return description;
}

std::string AudioError::debug() const {
  // A backend error reads BackendSpecific(...) with the quoted description in the parentheses,
  // while an xrun is simply BufferXrun.
  if (kind == Kind::BackendSpecific) {
    return std::string(kind_name(kind)) + "(" + base::debug_quote(description) + ")";
  }
  return kind_name(kind);
}

}  // namespace murmurscope::os::audio

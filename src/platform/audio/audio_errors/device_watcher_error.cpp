/*
 * Turns a watcher error into debug text by passing the name of its kind and its stored message to
 * base::debug_variant.
 */
#include "platform/audio/audio_errors/device_watcher_error.h"

#include "base/error.h"

namespace murmurscope::platform::audio::audio_errors {

const char* kind_name(DeviceWatcherError::Kind kind) {
  switch (kind) {
    case DeviceWatcherError::Kind::InitFailed:
      return "InitFailed";
    case DeviceWatcherError::Kind::SubscribeError:
      return "SubscribeError";
    case DeviceWatcherError::Kind::UnsubscribeError:
      return "UnsubscribeError";
  }
  // Reached only by a value outside the enumerators, so a string still comes back.
  return "InitFailed";
}

std::string DeviceWatcherError::debug() const {
  return base::debug_variant(kind_name(kind_), text_);
}

}  // namespace murmurscope::platform::audio::audio_errors

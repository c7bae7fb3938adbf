// The error of the default-device watcher; its display text is its text alone. A plain value.
#pragma once

#include <string>
#include <utility>

namespace murmurscope::platform::audio::audio_errors {

class DeviceWatcherError {
 public:
  enum class Kind {
    InitFailed,        // the audio system could not be prepared on the thread
    SubscribeError,    // the enumerator or the registration failed
    UnsubscribeError,  // the unregistration failed, or the client was missing
  };

  DeviceWatcherError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::string& display() const { return text_; }
  // SubscribeError("…")
  std::string debug() const;

  friend bool operator==(const DeviceWatcherError&, const DeviceWatcherError&) = default;

 private:
  Kind kind_;
  std::string text_;
};

const char* kind_name(DeviceWatcherError::Kind kind);

}  // namespace murmurscope::platform::audio::audio_errors

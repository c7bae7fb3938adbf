// The error of every speech-to-text backend step. display() is the message alone, debug() the
// variant form, e.g. InitFailed("AssemblyAI token is empty"). A plain value for any thread.
#pragma once

#include <string>
#include <utility>

namespace murmurscope::platform::stt {

class SttBackendError {
 public:
  enum class Kind {
    InitFailed,     // a connection could not be set up this time; retried
    IoError,        // sending failed or an attempt ran out of time; reconnect
    Unrecoverable,  // retrying cannot help; the stream stops
  };

  SttBackendError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  static SttBackendError init_failed(std::string m) { return {Kind::InitFailed, std::move(m)}; }
  static SttBackendError io_error(std::string m) { return {Kind::IoError, std::move(m)}; }
  static SttBackendError unrecoverable(std::string m) {
    return {Kind::Unrecoverable, std::move(m)};
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const std::string& display() const { return message_; }
  std::string debug() const;

  bool operator==(const SttBackendError&) const = default;

 private:
  Kind kind_;
  std::string message_;
};

const char* kind_name(SttBackendError::Kind kind);

}  // namespace murmurscope::platform::stt

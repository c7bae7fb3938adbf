/*
 * Builds the variant form of an error from its kind's name and its message.
 */
#include "platform/stt/stt_backend_error.h"

#include "base/error.h"

namespace murmurscope::platform::stt {

const char* kind_name(SttBackendError::Kind kind) {
  switch (kind) {
    case SttBackendError::Kind::InitFailed:
      return "InitFailed";
    case SttBackendError::Kind::IoError:
      return "IoError";
    case SttBackendError::Kind::Unrecoverable:
      return "Unrecoverable";
  }
  // Reached only by a value that is no enumerator, such as a cast integer.
  return "Unknown";
}

std::string SttBackendError::debug() const {
  return base::debug_variant(kind_name(kind_), message_);
}

}  // namespace murmurscope::platform::stt

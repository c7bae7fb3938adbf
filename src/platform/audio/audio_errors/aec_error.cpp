#include "platform/audio/audio_errors/aec_error.h"

#include <fmt/format.h>

#include "base/error.h"

namespace murmurscope::platform::audio::audio_errors {

const char* kind_name(AecError::Kind kind) {
  switch (kind) {
    case AecError::Kind::InitError:
      return "InitError";
    case AecError::Kind::RenderFrameProcessingError:
      return "RenderFrameProcessingError";
    case AecError::Kind::CaptureFrameProcessingError:
      return "CaptureFrameProcessingError";
  }
  return "InitError";
}

std::string AecError::display() const {
  return fmt::format("[AecError] {}: {}", kind_name(kind_), text_);
}

std::string AecError::debug() const { return base::debug_variant(kind_name(kind_), text_); }

}  // namespace murmurscope::platform::audio::audio_errors

// Errors of the echo-canceller stage. Plain values: any thread may make, copy or print them.
#pragma once

#include <string>
#include <utility>

namespace murmurscope::platform::audio::audio_errors {

// Each variant carries the canceller's own error text.
class AecError {
 public:
  enum class Kind {
    InitError,
    RenderFrameProcessingError,
    CaptureFrameProcessingError,
  };

  static AecError init_error(std::string text) { return {Kind::InitError, std::move(text)}; }
  static AecError render_frame_processing_error(std::string text) {
    return {Kind::RenderFrameProcessingError, std::move(text)};
  }
  static AecError capture_frame_processing_error(std::string text) {
    return {Kind::CaptureFrameProcessingError, std::move(text)};
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  // "[AecError] InitError: boom"
  std::string display() const;
  // InitError("boom")
  std::string debug() const;

  friend bool operator==(const AecError&, const AecError&) = default;

 private:
  AecError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

const char* kind_name(AecError::Kind kind);

}  // namespace murmurscope::platform::audio::audio_errors

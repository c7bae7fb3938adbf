#include <gtest/gtest.h>

#include "platform/audio/audio_errors/aec_error.h"
#include "platform/audio/audio_errors/audio_source_error.h"

namespace murmurscope::platform::audio::audio_errors {
namespace {

TEST(AecError, DisplaysWithItsPrefixAndDebugsAsAVariant) {
  struct Case {
    AecError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {AecError::init_error("boom"), "[AecError] InitError: boom", "InitError(\"boom\")"},
      {AecError::render_frame_processing_error("a \"b\"\n"),
       "[AecError] RenderFrameProcessingError: a \"b\"\n",
       "RenderFrameProcessingError(\"a \\\"b\\\"\\n\")"},
      {AecError::capture_frame_processing_error("e"), "[AecError] CaptureFrameProcessingError: e",
       "CaptureFrameProcessingError(\"e\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(AudioSourceError, ShowsTheRuntimeErrorInItsDebugForm) {
  const AudioSourceError runtime(CaptureRuntimeError(CaptureRuntimeError::Kind::StreamError,
                                                     "Buffer underrun/overrun occurred."));
  EXPECT_EQ(runtime.display(),
            "Audio capture runtime error: StreamError(\"Buffer underrun/overrun occurred.\")");
  EXPECT_EQ(runtime.debug(), "RuntimeError(StreamError(\"Buffer underrun/overrun occurred.\"))");
  EXPECT_TRUE(runtime.is_recoverable());

  const AudioSourceError unknown(CaptureRuntimeError(CaptureRuntimeError::Kind::Unknown, "x"));
  EXPECT_FALSE(unknown.is_recoverable());

  const AudioSourceError format(AudioSourceError::Kind::UnsupportedFormat, "3 channels");
  EXPECT_EQ(format.display(), "Unsupported audio format: 3 channels");
  EXPECT_EQ(format.debug(), "UnsupportedFormat(\"3 channels\")");
  EXPECT_FALSE(format.is_recoverable());
}

}  // namespace
}  // namespace murmurscope::platform::audio::audio_errors

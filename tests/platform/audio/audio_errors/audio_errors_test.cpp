/*
 * Checks the text that the audio error types produce and how platform audio errors are turned into
 * them. The types have two forms: display() gives text for a reader, while debug() gives the
 * variant name, with any text payload quoted and escaped. Wrapping errors build both forms from
 * the error they carry, so a change of wording in an inner type also breaks the rows of its
 * wrappers. The last test sends AudioError kinds through map_stream_error and map_build_error and
 * compares debug(), which shows the chosen variant, its nesting and its message in one string.
 */
#include <gtest/gtest.h>

#include "platform/audio/audio_errors/aec_error.h"
#include "platform/audio/audio_errors/audio_source_error.h"
#include "platform/audio/audio_errors/device_watcher_error.h"
#include "platform/audio/audio_errors/recording_error.h"
#include "platform/audio/audio_errors/stream_error_mapping.h"

namespace murmurscope::platform::audio::audio_errors {
namespace {

// The second row carries quotes and a newline: display() must pass them through raw, while debug()
// must write them as escape sequences inside its own quotes.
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
  // For a runtime error, display() puts the inner error's debug form after its prefix, so the
  // variant name and quotes appear in it. The other kind tested below puts its plain text there.
  const AudioSourceError runtime(CaptureRuntimeError(CaptureRuntimeError::Kind::StreamError,
                                                     "Buffer underrun/overrun occurred."));
  EXPECT_EQ(runtime.display(),
            "Audio capture runtime error: StreamError(\"Buffer underrun/overrun occurred.\")");
  EXPECT_EQ(runtime.debug(), "RuntimeError(StreamError(\"Buffer underrun/overrun occurred.\"))");
  EXPECT_TRUE(runtime.is_recoverable());

  // Whether a runtime error can be recovered from depends on the inner kind: StreamError above
  // says yes, Unknown says no.
  const AudioSourceError unknown(CaptureRuntimeError(CaptureRuntimeError::Kind::Unknown, "x"));
  EXPECT_FALSE(unknown.is_recoverable());

  const AudioSourceError format(AudioSourceError::Kind::UnsupportedFormat, "3 channels");
  EXPECT_EQ(format.display(), "Unsupported audio format: 3 channels");
  EXPECT_EQ(format.debug(), "UnsupportedFormat(\"3 channels\")");
  EXPECT_FALSE(format.is_recoverable());
}

}  // namespace
}  // namespace murmurscope::platform::audio::audio_errors

namespace murmurscope::platform::audio::audio_errors {
namespace {

TEST(RecordingError, DisplaysAndDebugs) {
  struct Case {
    RecordingError error;
    const char* display;
    const char* debug;
  };
  // A variant without payload debugs as its bare name. The source error row shows the layers
  // adding up: the recording prefix, then the AudioSourceError prefix, then the message. The
  // device watcher row adds no prefix at any level, so just "e" is left.
  const Case cases[] = {
      {RecordingError::already_recording(), "Audio recording already in progress",
       "AlreadyRecording"},
      {RecordingError::recording_session_not_started(),
       "A session must be created. Call prepare_session() to start it",
       "RecordingSessionNotStarted"},
      {RecordingError::source_error(
           AudioSourceError(AudioSourceError::Kind::InitializationFailed,
                            "Timed out waiting for microphone worker startup")),
       "Audio source error: Failed to initialize audio system: Timed out waiting for microphone "
       "worker startup",
       "SourceError(InitializationFailed(\"Timed out waiting for microphone worker startup\"))"},
      {RecordingError::device_watcher_error(
           DeviceWatcherError(DeviceWatcherError::Kind::SubscribeError, "e")),
       "e", "DeviceWatcherError(SubscribeError(\"e\"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  EXPECT_EQ(DiarizerError("x").display(), "InitError: x");
  EXPECT_EQ(DiarizerError("x").debug(), "InitError(\"x\")");
}

TEST(DeviceWatcherError, ShowsItsTextAloneAndEscapesInItsDebugForm) {
  const DeviceWatcherError error(DeviceWatcherError::Kind::UnsubscribeError, "a \"b\"\nc\td\\");
  EXPECT_EQ(error.display(), "a \"b\"\nc\td\\");
  EXPECT_EQ(error.debug(), "UnsubscribeError(\"a \\\"b\\\"\\nc\\td\\\\\")");
}

TEST(StreamErrorMapping, RunTimeAndBuildErrors) {
  using os::audio::AudioError;
  struct Case {
    AudioError::Kind kind;
    std::string runtime_debug;
    std::string build_debug;
  };
  // The quotes are part of this string because debug() prints them around the text, so it can be
  // spliced straight between the parentheses.
  const std::string gone =
      "\"The requested device is no longer available. For example, it has been unplugged.\"";
  // An empty column means that the mapping is not checked for that kind, not that it has no
  // result.
  const Case cases[] = {
      {AudioError::Kind::DeviceNotAvailable, "RuntimeError(DeviceUnavailable(" + gone + "))",
       "RuntimeError(DeviceUnavailable(" + gone + "))"},
      {AudioError::Kind::StreamInvalidated,
       "RuntimeError(StreamError(\"The stream configuration is no longer valid and must be "
       "rebuilt.\"))",
       ""},
      {AudioError::Kind::BufferXrun,
       "RuntimeError(StreamError(\"Buffer underrun/overrun occurred.\"))", ""},
      {AudioError::Kind::BackendSpecific,
       "RuntimeError(Unknown(\"A backend-specific error has occurred: why\"))",
       "RuntimeError(Unknown(\"A backend-specific error has occurred: why\"))"},
      {AudioError::Kind::StreamConfigNotSupported, "",
       "InitializationFailed(\"The requested stream configuration is not supported by the "
       "device.\")"},
      {AudioError::Kind::InvalidArgument, "",
       "ConfigurationFailed(\"The requested device does not support this capability (invalid "
       "argument)\")"},
      {AudioError::Kind::StreamIdOverflow, "",
       "RuntimeError(StreamError(\"Adding a new stream ID would cause an overflow\"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::audio::kind_name(c.kind));
    // The message "why" is expected back just in the BackendSpecific row. The other rows expect
    // fixed texts, so a mapping that let the message through there would fail.
    const AudioError error{c.kind, "why"};
    if (!c.runtime_debug.empty()) {
      EXPECT_EQ(map_stream_error(error).debug(), c.runtime_debug);
    }
    if (!c.build_debug.empty()) {
      EXPECT_EQ(map_build_error(error).debug(), c.build_debug);
    }
  }
  // Recoverability follows from the mapping: BufferXrun becomes a StreamError, BackendSpecific
  // becomes Unknown.
  EXPECT_TRUE(map_stream_error({AudioError::Kind::BufferXrun, {}}).is_recoverable());
  EXPECT_FALSE(map_stream_error({AudioError::Kind::BackendSpecific, "x"}).is_recoverable());
}

}  // namespace
}  // namespace murmurscope::platform::audio::audio_errors

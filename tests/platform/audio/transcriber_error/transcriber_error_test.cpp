/*
 * Pins the exact wording of the transcriber error's display and debug texts and of the
 * speech-to-text audio source names. Each table row pairs one error with both expected strings,
 * and a single loop compares them. The nested rows show how an inner error's text is carried up
 * through the outer one.
 */
#include "platform/audio/transcriber_error/transcriber_error.h"

#include <gtest/gtest.h>

#include "platform/stt/audio_source.h"

namespace murmurscope::platform::audio {
namespace {

using audio_errors::AecError;
using audio_errors::AudioSourceError;
using audio_errors::CaptureRuntimeError;
using audio_errors::DiarizerError;
using audio_errors::RecordingError;

TEST(TranscriberError, DisplaysAndDebugs) {
  struct Case {
    TranscriberError error;
    const char* display;
    const char* debug;
  };
  // Display gives the message as it is, while debug wraps it in the variant name and escapes it:
  // the shutdown row keeps a raw quote and newline in display, and shows both as backslash
  // sequences in debug.
  const Case cases[] = {
      {TranscriberError::audio_error(RecordingError::source_error(
           AudioSourceError(CaptureRuntimeError(CaptureRuntimeError::Kind::Unknown, "x")))),
       "Audio source error: Audio capture runtime error: Unknown(\"x\")",
       "AudioError(SourceError(RuntimeError(Unknown(\"x\"))))"},
      {TranscriberError::initialize_error("boom"), "boom", "InitializeError(\"boom\")"},
      {TranscriberError::shutdown_error("a\"b\nc"), "a\"b\nc", "ShutdownError(\"a\\\"b\\nc\")"},
      {TranscriberError::unknown_error("u"), "u", "UnknownError(\"u\")"},
      {TranscriberError::transcription_in_progress(), "Transcription already started",
       "TranscriptionInProgress"},
      {TranscriberError::echo_processor_error(AecError::capture_frame_processing_error("e")),
       "[AecError] CaptureFrameProcessingError: e",
       "EchoProcessorError(CaptureFrameProcessingError(\"e\"))"},
      {TranscriberError::diarizer_error(DiarizerError("d")), "InitError: d",
       "DiarizerError(InitError(\"d\"))"},
      {TranscriberError::stt_backend_error(stt::SttBackendError::init_failed("no token")),
       "no token", "SttBackendError(InitFailed(\"no token\"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// One enumerator has two spellings, "system" and "SystemAudio", so a string comparison must use
// the function that matches.
TEST(AudioSource, TextsAreNotTheWorkerLabels) {
  EXPECT_EQ(stt::audio_source_text(stt::AudioSource::SystemAudio), "system");
  EXPECT_EQ(stt::audio_source_text(stt::AudioSource::Microphone), "microphone");
  EXPECT_EQ(stt::audio_source_debug(stt::AudioSource::SystemAudio), "SystemAudio");
}

}  // namespace
}  // namespace murmurscope::platform::audio

// The two recording commands of the interface. start_audio_capture checks the log folder and the
// sign-in, refuses a second recording before anything is touched, opens the meeting log and
// starts the recording; stop_audio_capture stops it, hands the body to the transcript uploader
// for one attempt and answers the body. The start and the stop's session work run on the
// blocking pool (they hold the Transcriber lock across bounded waits of seconds); the upload
// waits without blocking a thread. Log target Murmurscope::platform::audio.
// The one folder allowed above its floor (scripts/check_includes): it drives the transcriber.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "shell/core/app/app_handle.h"

namespace murmurscope::platform::audio::commands {

inline constexpr std::string_view kTarget = "Murmurscope::platform::audio";

struct StartAudioCaptureArgs {
  std::string initiator;
  std::string capture_id;
  std::string recorder_id;
  std::string wav_dirname;  // accepted; no audio file is written
  std::optional<std::string> language;
};

// Null on success, else the error text.
runtime::Task<std::expected<void, std::string>> start_audio_capture(shell::AppHandle app,
                                                                    StartAudioCaptureArgs args);

// The upload body as compact JSON, else the error text. The body is in the upload queue's
// folder before the first upload attempt starts.
runtime::Task<std::expected<std::string, std::string>> stop_audio_capture(shell::AppHandle app);

// The process is about to end: stops a running recording with every wait cut at `bound` and
// writes its body to the upload queue's folder for the next start, without an upload. True when
// nothing is left unqueued (no recording, or its body is on disk); false when the recording was
// still starting at the bound or its body could not be written (its journal then keeps it).
// Blocking; not on the runtime's threads.
bool stop_recording_for_exit(const shell::AppHandle& app, std::chrono::milliseconds bound);

}  // namespace murmurscope::platform::audio::commands

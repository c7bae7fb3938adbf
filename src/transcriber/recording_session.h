// One running recording: the threads, rings and channels that carry both sources from capture
// to speech-to-text, and the transcript store their turns go into. start_recording starts them
// in a fixed order (speech-to-text workers, echo fan-out, level emitters, capture workers, load
// monitor) and undoes a failed start; stop_recording ends them in a fixed order, joining every
// thread with a bound, waits (bounded) for the streams' last turns and converts the store into
// the upload body, whatever failed.
// Both run under the Transcriber lock, on a thread that may block.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/doorbell.h"
#include "base/outcome_thread.h"
#include "platform/audio/echo_processor/echo_processor.h"
#include "platform/audio/manager/audio_manager.h"
#include "platform/audio/transcriber_error/transcriber_error.h"
#include "platform/stt/assembly_stream.h"
#include "transcriber/device_setup.h"
#include "transcriber/recording_environment.h"
#include "transcriber/stt_worker.h"
#include "transcriber/transcription_status.h"
#include "transcript/shared_transcript.h"

namespace murmurscope::transcriber {

inline constexpr std::size_t kOutputRingSamples = 3'840'000;
inline constexpr std::size_t kSttChannelBlocks = 500;
// A level emitter takes its blocks once per 50 ms, when some five have come (one per fan-out
// turn, about every 10 ms): room for twice that keeps the fan-out from waiting on it.
inline constexpr std::size_t kLevelChannelBlocks = 10;

using ThreadHandle = base::OutcomeThread<std::monostate>;

struct RecordingSession {
  RecordingSession(platform::audio::manager::AudioManager manager) : audio(std::move(manager)) {}
  RecordingSession(RecordingSession&&) noexcept = default;
  RecordingSession& operator=(RecordingSession&&) noexcept = default;
  // A session dropped without a stop (the app ending mid-recording) still ends its threads, each
  // joined with the bound of a stop, so a stuck one cannot hold the exit.
  ~RecordingSession();

  platform::audio::manager::AudioManager audio;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<transcript::SharedTranscript> transcript;
  std::shared_ptr<std::atomic<bool>> running;
  // The fan-out's: rung by the output rings and when `running` is cleared.
  std::shared_ptr<base::Doorbell> fanout_doorbell;
  std::shared_ptr<DeviceNameSlot> system_device_name;
  std::shared_ptr<TranscriptionStatusRelay> transcription_status;
  ThreadHandle echo_thread;
  ThreadHandle system_level_thread;  // not joinable when it could not be started
  ThreadHandle mic_level_thread;
  SttThread system_stt_thread;
  SttThread mic_stt_thread;
  std::optional<ThreadHandle> load_monitor_thread;
  RecordingTimings timings;
  std::string app_version;
};

struct RecordingParts {
  platform::audio::manager::AudioManager audio;
  std::unique_ptr<platform::audio::echo_processor::EchoProcessor> echo;
  std::shared_ptr<platform::stt::AssemblyStream> system_stream;
  std::shared_ptr<platform::stt::AssemblyStream> mic_stream;
};

std::expected<RecordingSession, platform::audio::TranscriberError> start_recording(
    const RecordingEnvironment& environment, const EventSink& emit, RecordingParts parts,
    std::string capture_id);

struct StopOutcome {
  bool had_session = false;
  transcript::TranscriptUpload upload;  // always the store's content, even after a failure
  // The first thread that failed to end ("Error shutting down …").
  std::optional<platform::audio::TranscriberError> error;
  // The recording's journal, to be removed once `upload` is queued; none without one.
  std::unique_ptr<transcript::TranscriptJournal> journal;
};

// Every wait of the stop ends by `deadline` when one is given (the process is ending); the
// store is converted whatever has not ended by then.
StopOutcome stop_session(RecordingSession session,
                         std::optional<std::chrono::steady_clock::time_point> deadline = {});

}  // namespace murmurscope::transcriber

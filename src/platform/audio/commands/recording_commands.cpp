/*
 * Starts and stops a recording for the interface, and stops one when the process is about to end.
 * The Transcriber lock orders the three paths: each takes it before it looks at or changes the
 * session. A start checks the log folder and the token first, then opens the meeting log and
 * starts the transcriber under the lock. A stop ends the session and queues its body under the
 * lock, then lets the lock go and uploads under the uploader's own mutex. The exit path shares the
 * stopping and queueing but leaves the sending to the next start.
 */
#include "platform/audio/commands/recording_commands.h"

#include <filesystem>
#include <optional>

#include "auth_manager/auth_manager.h"
#include "log_pipeline/log.h"
#include "logging/meeting_log.h"
#include "shell/core/app/path_resolver.h"
#include "transcriber/transcriber.h"
#include "transcript_uploader/transcript_uploader.h"
#include "transcript_uploader/upload_transcript.h"

namespace murmurscope::platform::audio::commands {
namespace {

// The sink holds a weak handle, so a transcriber that keeps it does not keep the application
// alive. The handle is upgraded at every event; once the application is gone the event is answered
// with an error text.
transcriber::EventSink app_events(const shell::AppHandle& app) {
  shell::WeakAppHandle weak = app.downgrade();
  return
      [weak](std::string_view event, nlohmann::json payload) -> std::expected<void, std::string> {
        shell::AppHandle live = weak.upgrade();
        if (!live.valid()) return std::unexpected(std::string("the application has ended"));
        auto emitted = live.emit(event, payload);
        if (!emitted) return std::unexpected(emitted.error().display());
        return {};
      };
}

// The token is read from the auth manager at each call, so a long recording gets the current one
// and not the one it started with. Nullopt means no application, no auth manager or no token.
stt::SessionTokenProvider current_token(const shell::AppHandle& app) {
  shell::WeakAppHandle weak = app.downgrade();
  return [weak]() -> std::optional<std::string> {
    shell::AppHandle live = weak.upgrade();
    if (!live.valid()) return std::nullopt;
    auto auth = live.try_state<auth_manager::AuthManager>();
    return auth ? auth->auth_token() : std::nullopt;
  };
}

// For paths that already report another failure, so the result is dropped and a missing manager is
// passed over. A stop whose upload and session both failed comes here twice.
void finish_meeting_log(const shell::AppHandle& app) {
  if (auto logs = app.try_state<logging::MeetingLogManager>()) (void)logs->finish_meeting_log();
}

// The folder and the token are checked before the lock is taken, so these two refusals never wait
// for a recording that is still starting or stopping.
std::expected<void, std::string> start_blocking(const shell::AppHandle& app,
                                                StartAudioCaptureArgs args) {
  auto log_dir = app.path().app_log_dir();
  if (!log_dir)
    return std::unexpected(
        fmt::format("Failed to resolve app log directory: {}", log_dir.error().display()));
  const std::filesystem::path path = *log_dir / "meetings" / "meeting.log";

  auto auth = app.try_state<auth_manager::AuthManager>();
  std::optional<std::string> token = auth ? auth->auth_token() : std::nullopt;
  if (!token)
    return std::unexpected(std::string("Cannot start audio capture without authenticated session"));

  auto shared = transcriber::transcriber_state(app);
  // Held until the function returns, which makes the check and the start one step: a second start
  // waits here and then sees what the first one left.
  auto guard = shared->lock();
  // Refused before the meeting log is touched: the running recording keeps its log.
  if (guard->recording_in_progress)
    return std::unexpected(TranscriberError::transcription_in_progress().display());

  auto logs = app.state<logging::MeetingLogManager>();
  // From here on the meeting log is open, so a later failure has to finish it before returning.
  if (auto started = logs->start_meeting_log(path, args.capture_id); !started)
    return std::unexpected(
        fmt::format("Failed to start meeting log: {}", started.error().display()));

  log::info(kTarget,
            "start_audio_capture (initiator: {}, capture_id: {}, recorder_id: {}, "
            "meeting_log_path: {})",
            args.initiator, args.capture_id, args.recorder_id, path.string());

  // The token in hand serves the start; current_token supplies later ones. The sink and the
  // provider take the application weakly, and the guard's Transcriber is changed in place.
  auto started = transcriber::start_transcriber(*guard, shared->environment(), app_events(app),
                                                std::move(*token), current_token(app),
                                                args.capture_id, std::move(args.language));
  if (!started) {
    // Written before the meeting log is finished. The log gets the debug text, the caller the
    // display text.
    log::error(kTarget, "Failed to start transcriber: {}", started.error().debug());
    (void)logs->finish_meeting_log();
    return std::unexpected(started.error().display());
  }
  return {};
}

// The stopped recording's body on disk in the upload queue; once it is there, the journal that
// held it until now goes (one that could not be replaced stays, tied to the queue entry).
transcript_uploader::QueuedTranscript queue_stopped_body(const shell::AppHandle& app,
                                                         transcriber::StopOutcome& outcome) {
  auto uploader = transcript_uploader::transcript_uploader_state(app);
  // An empty `file` in the entry means that the body did not reach the disk.
  transcript_uploader::QueuedTranscript entry = uploader->write_ahead(outcome.upload);
  if (outcome.journal) {
    if (!entry.file.empty()) {
      // Removed only after the body is on disk, so at least one of the two copies exists at every
      // moment.
      outcome.journal->remove();
    } else {
      entry.journal = outcome.journal->path();  // goes once the body reaches the disk
    }
    // The path was taken above; the journal object is let go in both cases.
    outcome.journal.reset();
  }
  return entry;
}

// What the blocking step hands back to the coroutine. `entry` is set exactly when
// `outcome.had_session` is true, and the upload relies on that when it dereferences it.
struct StoppedRecording {
  transcriber::StopOutcome outcome;
  std::optional<transcript_uploader::QueuedTranscript> entry;
};

}  // namespace

runtime::Task<std::expected<void, std::string>> start_audio_capture(shell::AppHandle app,
                                                                    StartAudioCaptureArgs args) {
  // By reference only: this frame outlives the wait, and the blocking pool's wrapper copies
  // its work object.
  std::expected<void, std::string> started = co_await app.runtime().spawn_blocking(
      [&app, &args] { return start_blocking(app, std::move(args)); });
  co_return started;
}

// A failed upload is only logged and the body is still answered, since the queue holds it. The
// error text is for a failed stop or a body that cannot be turned into JSON.
runtime::Task<std::expected<std::string, std::string>> stop_audio_capture(shell::AppHandle app) {
  log::info(kTarget, "stop_audio_capture requested");
  auto shared = transcriber::transcriber_state(app);
  // The body reaches the queue's folder while the Transcriber lock is still held, so a quit that
  // comes meanwhile finds it queued (or the recording still to stop).
  StoppedRecording stopped = co_await app.runtime().spawn_blocking([&shared, &app] {
    // The guard ends with this work object, so the lock is not held during the upload and a new
    // recording can start meanwhile.
    auto guard = shared->lock();
    StoppedRecording result{transcriber::stop_recording(*guard), std::nullopt};
    // Depends on the session, not on the error: a recording that stopped badly is queued as well.
    if (result.outcome.had_session) result.entry = queue_stopped_body(app, result.outcome);
    return result;
  });
  transcriber::StopOutcome& outcome = stopped.outcome;

  if (outcome.error) {
    log::error(kTarget, "Failed to stop transcriber: {}", outcome.error->debug());
  }
  if (outcome.had_session) {
    log::info(kTarget, "Transcribed: {} sentences.", outcome.upload.sentences.size());
    auto uploader = transcript_uploader::transcript_uploader_state(app);
    const std::string capture_id = outcome.upload.capture_id;
    {
      // Held across the whole attempt. Waiting for it suspends the coroutine and blocks no thread.
      auto lock = co_await uploader->mutex().lock();
      auto uploaded = co_await transcript_uploader::upload_queued_transcript(uploader->uploader(),
                                                                             *stopped.entry);
      if (!uploaded) {
        log::error(kTarget, "Failed to upload transcript: {}", uploaded.error().display());
        finish_meeting_log(app);
      } else {
        log::info(kTarget, "Transcript uploaded for {}.", capture_id);
      }
    }
  } else {
    // Nothing was recorded, so there is nothing to upload or to queue.
    log::info(kTarget, "No recording was running; nothing to upload");
  }
  // Looked at after the upload, so that what was recorded is sent even when the stop reported an
  // error.
  if (outcome.error) {
    finish_meeting_log(app);
    co_return std::unexpected(outcome.error->display());
  }
  auto body = transcript::transcript_upload_to_json(std::move(outcome.upload));
  if (!body) co_return std::unexpected(body.error().display());
  co_return std::move(*body);
}

bool stop_recording_for_exit(const shell::AppHandle& app, std::chrono::milliseconds bound) {
  // Fixed before the lock is waited for, so both waits share one bound: with 3000 ms and a lock
  // that comes after 1000 ms, the stop has 2000 ms left.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto shared = transcriber::transcriber_state(app);
  // Empty when the bound passes first, because a start or a stop keeps the lock for its whole
  // work.
  auto guard = shared->try_lock_for(bound);
  if (!guard) {
    log::warn(
        kTarget,
        "The recording could not be stopped before the exit: it is still starting or stopping");
    return false;
  }
  if (!(*guard)->recording_in_progress) return true;
  log::info(kTarget, "Stopping the recording before the exit");
  transcriber::StopOutcome outcome = transcriber::stop_recording(**guard, deadline);
  // Not a reason to return: whatever the session left is still queued below.
  if (outcome.error) log::error(kTarget, "Failed to stop transcriber: {}", outcome.error->debug());
  if (!outcome.had_session) return true;
  transcript_uploader::QueuedTranscript entry = queue_stopped_body(app, outcome);
  // The page's stop, which completes the capture, never comes.
  transcript_uploader::transcript_uploader_state(app)->complete_later(outcome.upload.capture_id);
  if (entry.file.empty()) return false;
  // The next start sends it.
  log::info(kTarget, "Queued the transcript of {} ({} sentences) for the next start",
            outcome.upload.capture_id, outcome.upload.sentences.size());
  return true;
}

}  // namespace murmurscope::platform::audio::commands

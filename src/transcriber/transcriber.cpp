/*
 * Guards the one Transcriber with a timed mutex and moves it between idle and recording. A start
 * builds the streams, capture sources and echo processor, hands them all to start_recording, and
 * stores the resulting session only on success. A stop takes the session out before ending it, so
 * the state is already idle while stop_session does the waiting. Neither function locks by itself:
 * both take a plain Transcriber, which callers reach through a Guard.
 */
#include "transcriber/transcriber.h"

namespace murmurscope::transcriber {

SharedTranscriber::Guard SharedTranscriber::lock() {
  // The guard carries the lock, so the mutex is released when the guard is destroyed; a pointer
  // taken from it must not be used after that.
  return Guard(std::unique_lock(mutex_), &value_);
}

std::optional<SharedTranscriber::Guard> SharedTranscriber::try_lock() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return Guard(std::move(lock), &value_);
}

std::optional<SharedTranscriber::Guard> SharedTranscriber::try_lock_for(
    std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_, bound);
  if (!lock.owns_lock()) return std::nullopt;
  return Guard(std::move(lock), &value_);
}

bool SharedTranscriber::is_recording_now() {
  auto guard = try_lock();
  if (!guard) return true;
  // The guard ends with this return, so the answer is a snapshot and a recording may start or stop
  // right after it.
  return (*guard)->recording_in_progress;
}

std::shared_ptr<SharedTranscriber> transcriber_state(const shell::AppHandle& app) {
  return app.state<SharedTranscriber>();
}

}  // namespace murmurscope::transcriber

namespace murmurscope::transcriber {

using platform::audio::TranscriberError;

std::expected<void, TranscriberError> start_transcriber(
    Transcriber& transcriber, const RecordingEnvironment& environment, const EventSink& emit,
    std::string session_token, platform::stt::SessionTokenProvider token_provider,
    std::string capture_id, std::optional<std::string> language) {
  // Tested before anything is built, so a refused second start leaves the running session
  // untouched.
  if (transcriber.recording_in_progress)
    return std::unexpected(TranscriberError::transcription_in_progress());

  // A build without audio devices (or a test app) cannot record; it must not crash trying.
  if (!environment.stt ||
      (!environment.capture_source && (!environment.audio || !environment.processes))) {
    return std::unexpected(TranscriberError::initialize_error("No audio system is available"));
  }
  // A reconnect asks for the token current then; the one of the start stands in while none is.
  auto provider = [token_provider = std::move(token_provider),
                   fallback = std::move(session_token)]() -> std::optional<std::string> {
    if (token_provider) {
      // Asked anew on each call, so a renewed token is picked up; an empty optional from it falls
      // through to the start's token.
      if (auto current = token_provider()) return current;
    }
    return fallback;
  };
  std::optional<std::string_view> language_view;
  // The view points into the `language` parameter and is valid only until this function returns.
  if (language) language_view = *language;
  std::shared_ptr<platform::stt::AssemblyStream> system_stream = platform::stt::select_stt_backend(
      provider, platform::stt::AudioSource::SystemAudio, true, language_view, environment.stt());
  std::shared_ptr<platform::stt::AssemblyStream> mic_stream = platform::stt::select_stt_backend(
      provider, platform::stt::AudioSource::Microphone, false, language_view, environment.stt());

  auto make_source =
      [&](std::string_view label) -> std::unique_ptr<platform::audio::manager::CaptureSource> {
    // A capture source from the environment serves both labels, which is why the check above lets
    // audio and processes be absent when one is set.
    if (environment.capture_source) return environment.capture_source(label);
    // This text must match the label passed for the microphone below; any other label yields
    // system audio capture.
    if (label == "microphone")
      return platform::audio::manager::microphone_capture(*environment.audio);
    // Owning: the environment is a value that may end with this call.
    return platform::audio::manager::system_audio_capture(environment.audio, environment.processes);
  };
  platform::audio::manager::AudioManager audio(environment.audio, make_source("microphone"),
                                               make_source("system audio"),
                                               environment.timings.capture);
  auto echo = environment.echo_backends
                  ? std::make_unique<platform::audio::echo_processor::EchoProcessor>(
                        environment.echo_backends())
                  : std::make_unique<platform::audio::echo_processor::EchoProcessor>();

  auto session = start_recording(environment, emit,
                                 RecordingParts{std::move(audio), std::move(echo),
                                                std::move(system_stream), std::move(mic_stream)},
                                 std::move(capture_id));
  // The transcriber has not been written to yet, so a failed start leaves it idle.
  if (!session) return std::unexpected(session.error());
  // Stored before the flag is set, so the flag is never true without a session.
  transcriber.session.emplace(std::move(*session));
  transcriber.recording_in_progress = true;
  return {};
}

StopOutcome stop_recording(Transcriber& transcriber,
                           std::optional<std::chrono::steady_clock::time_point> deadline) {
  transcriber.recording_in_progress = false;
  std::optional<RecordingSession> session = std::move(transcriber.session);
  // Moving from an optional leaves it engaged with a moved-from session, so without this reset the
  // transcriber would still seem to hold one.
  transcriber.session.reset();
  if (!session) return {};
  return stop_session(std::move(*session), deadline);
}

}  // namespace murmurscope::transcriber

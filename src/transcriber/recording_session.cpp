/*
 * Starts and stops one recording. Audio flows from the capture workers through two sample rings to
 * the echo fan-out thread, and from there through bounded channels to the speech-to-text workers
 * and level emitters; the recognised text lands in one shared transcript. The start builds this
 * from the reading end, so capture begins only when its readers exist, and a failed step ends the
 * threads already running. The stop clears the shared running flag, ends capture and joins the
 * threads in the direction of the flow, because the fan-out's end is what closes the workers'
 * channels.
 */
#include "transcriber/recording_session.h"

#include <algorithm>

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "platform/audio/audio_errors/recording_error.h"
#include "transcriber/echo_fanout.h"
#include "transcriber/level_emitter.h"
#include "transcriber/load_monitor.h"
#include "transcriber/silent_audio.h"

namespace murmurscope::transcriber {
namespace {

using platform::audio::TranscriberError;
using platform::audio::audio_errors::RecordingError;

// Clears the running flag and wakes the fan-out, which sleeps until something rings.
void end_running(RecordingSession& session) {
  // The pointer checks let the destructor use this on a session whose start got only part of the
  // way.
  if (session.transcription_status) session.transcription_status->end();
  // Stored before the wake, so the woken fan-out finds the flag cleared instead of going back to
  // sleep. The release pairs with the acquire loads in the thread loops.
  session.running->store(false, std::memory_order_release);
  if (session.fanout_doorbell) session.fanout_doorbell->wake();
}

template <typename Thread>
auto join_reporting(Thread& thread, std::chrono::milliseconds bound) {
  // A thread that never started gives an error without a log line. decltype only takes the result
  // type from join_for and does not call it, so both returns agree.
  if (!thread.joinable())
    return decltype(thread.join_for(bound))(std::unexpect, "thread is not joinable");
  auto joined = thread.join_for(bound);
  if (!joined) log::error(kTarget, "Failed to join {}: {}", thread.name(), joined.error());
  return joined;
}

// They end within one 100 ms wait of the running flag; joined, none emits after the stop.
void join_level_emitters(RecordingSession& session, std::chrono::milliseconds bound) {
  join_reporting(session.system_level_thread, bound);
  join_reporting(session.mic_level_thread, bound);
}

// The joins whose results a stop reports; those of the level emitters and the load monitor are
// only logged.
struct SessionJoins {
  std::expected<std::monostate, std::string> echo;
  std::expected<SttWorkerResult, std::string> system_stt;
  std::expected<SttWorkerResult, std::string> mic_stt;
};

// Ends the threads of a session whose running flag is cleared, in the order of a stop: the
// fan-out first, as its hang-up ends the speech-to-text workers. A thread that does not end
// within the bound (or by the deadline) is detached and reported.
SessionJoins join_session_threads(
    RecordingSession& session,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  auto bound = session.timings.thread_join_bound;
  if (deadline) {
    // One bound for all of them together.
    bound = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                           *deadline - std::chrono::steady_clock::now()),
                       std::chrono::milliseconds(0), bound);
  }
  auto echo = join_reporting(session.echo_thread, bound);
  join_level_emitters(session, bound);
  // The workers end when their channels close, which happens once the fan-out has released its
  // lists. Joined before the fan-out, they would still be waiting for audio.
  auto system_stt = join_reporting(session.system_stt_thread, bound);
  auto mic_stt = join_reporting(session.mic_stt_thread, bound);
  if (session.load_monitor_thread) join_reporting(*session.load_monitor_thread, bound);
  return {std::move(echo), std::move(system_stt), std::move(mic_stt)};
}

}  // namespace

// Covers a session dropped without a stop and one whose start failed midway. After stop_session it
// runs again on the spent session.
RecordingSession::~RecordingSession() {
  if (!running) return;  // moved from
  end_running(*this);
  (void)join_session_threads(*this);
}

std::expected<RecordingSession, TranscriberError> start_recording(
    const RecordingEnvironment& environment, const EventSink& emit, RecordingParts parts,
    std::string capture_id) {
  const auto bound = environment.timings.thread_join_bound;
  RecordingSession session(std::move(parts.audio));
  session.timings = environment.timings;
  session.app_version = environment.app_version;
  // Set before the first spawn, since the threads take copies of this pointer, and a session
  // without it is skipped by the destructor.
  session.running = std::make_shared<std::atomic<bool>>(true);

  // Both rings ring the same bell, so the fan-out can sleep on one object and count the pushes of
  // either source.
  session.fanout_doorbell = std::make_shared<base::Doorbell>();
  auto system_ring = platform::audio::audio_processor::make_sample_ring(kOutputRingSamples,
                                                                        session.fanout_doorbell);
  auto mic_ring = platform::audio::audio_processor::make_sample_ring(kOutputRingSamples,
                                                                     session.fanout_doorbell);
  // The microphone's producer comes first here, while EchoThreadInputs takes the system ring
  // first. Both rings have the same types, so a swap would compile and exchange the sources.
  session.audio.set_producers(std::move(mic_ring.producer), std::move(system_ring.producer));

  // Each source gets one channel for speech-to-text and one for its level, so that a slow reader
  // of one does not fill the other.
  auto [system_stt_sender, system_stt_receiver] = base::make_channel<AudioBlock>(kSttChannelBlocks);
  auto [system_level_sender, system_level_receiver] =
      base::make_channel<AudioBlock>(kLevelChannelBlocks);
  auto [mic_stt_sender, mic_stt_receiver] = base::make_channel<AudioBlock>(kSttChannelBlocks);
  auto [mic_level_sender, mic_level_receiver] = base::make_channel<AudioBlock>(kLevelChannelBlocks);
  // The indexes follow fan_out: 0 is system audio and 2 the cleaned microphone. List 1 stays
  // empty, so no raw microphone block is ever copied.
  std::array<SubscriberList, 3> subscribers;
  subscribers[0].emplace_back(std::string(kSystemSttLabel), std::move(system_stt_sender));
  subscribers[0].emplace_back(std::string(kSystemLevelEvent), std::move(system_level_sender));
  subscribers[2].emplace_back(std::string(kMicrophoneSttLabel), std::move(mic_stt_sender));
  subscribers[2].emplace_back(std::string(kMicrophoneLevelEvent), std::move(mic_level_sender));

  std::unique_ptr<transcript::TranscriptJournal> journal;
  if (!environment.journal_folder.empty()) {
    // Must come before the transcript is made, which moves capture_id away. A journal that cannot
    // be created does not fail the start.
    auto created = transcript::TranscriptJournal::create(environment.journal_folder, capture_id);
    if (created) {
      journal = std::move(*created);
    } else {
      log::error(kTarget, "The recording's transcript is kept in memory only: {}", created.error());
    }
  }
  session.transcript =
      std::make_shared<transcript::SharedTranscript>(std::move(capture_id), std::move(journal));
  // A recording that never started leaves nothing for the next start to recover.
  auto failed = [&](TranscriberError error) {
    // Reads the status relay without a null check, so failed may be called only after the relay is
    // made below.
    session.transcription_status->end();
    if (auto left = session.transcript->take_journal()) left->remove();
    return std::unexpected(std::move(error));
  };

  session.transcription_status = std::make_shared<TranscriptionStatusRelay>(emit);
  // The status callbacks are set while parts still holds the streams; the worker starts below move
  // them away.
  if (parts.system_stream)
    parts.system_stream->on_status(
        session.transcription_status->for_source(platform::stt::AudioSource::SystemAudio));
  if (parts.mic_stream)
    parts.mic_stream->on_status(
        session.transcription_status->for_source(platform::stt::AudioSource::Microphone));

  // Both workers write through callbacks on the same transcript, which is how the two sources end
  // up in one text.
  auto system_stt = start_stt_backend_thread(
      std::move(parts.system_stream), std::move(system_stt_receiver), std::string(kSystemSttLabel),
      transcript::on_text_output(session.transcript));
  if (!system_stt) return failed(system_stt.error());
  session.system_stt_thread = std::move(*system_stt);

  auto mic_stt = start_stt_backend_thread(std::move(parts.mic_stream), std::move(mic_stt_receiver),
                                          std::string(kMicrophoneSttLabel),
                                          transcript::on_text_output(session.transcript));
  if (!mic_stt) {
    // The lists hold the senders. Clearing them closes the channels and ends the system worker;
    // otherwise the join below would wait out its whole bound.
    for (auto& list : subscribers) list.clear();
    join_reporting(session.system_stt_thread, bound);
    return failed(mic_stt.error());
  }
  session.mic_stt_thread = std::move(*mic_stt);

  // A failed spawn destroys the body, and with it the lists, so both speech-to-text threads end.
  auto echo = ThreadHandle::spawn(
      "murmurscope-echo-processor",
      [inputs = EchoThreadInputs{std::move(parts.echo), std::move(system_ring.consumer),
                                 std::move(mic_ring.consumer), session.running,
                                 std::move(subscribers), environment.timings.fanout_send_bound,
                                 session.fanout_doorbell}]() mutable {
        // The inputs move into the function's own parameter, so the subscriber lists are
        // destroyed, and their channels closed, as soon as it returns.
        echo_processor_thread(std::move(inputs));
        return std::monostate{};
      });
  if (!echo) {
    // No sender is left at this point, so both workers are already on their way out.
    join_reporting(session.system_stt_thread, bound);
    join_reporting(session.mic_stt_thread, bound);
    return failed(TranscriberError::initialize_error(echo.error()));
  }
  session.echo_thread = std::move(*echo);

  session.system_level_thread =
      spawn_level_emitter(emit, std::move(system_level_receiver), std::string(kSystemLevelEvent),
                          1.0F, session.running);
  // The microphone's level is scaled up: a root mean square of 0.05 is sent as 1.0, where the
  // system source would send 0.05. An emitter that fails to start does not fail the recording.
  session.mic_level_thread =
      spawn_level_emitter(emit, std::move(mic_level_receiver), std::string(kMicrophoneLevelEvent),
                          20.0F, session.running);

  session.system_device_name = std::make_shared<DeviceNameSlot>();
  // For use once the fan-out and both workers run. It keeps the order of a stop: the flag first,
  // then the fan-out, then the workers its end releases. The load monitor is not started yet.
  auto undo_after_capture_failure = [&] {
    end_running(session);
    join_reporting(session.echo_thread, bound);
    join_level_emitters(session, bound);
    join_reporting(session.system_stt_thread, bound);
    join_reporting(session.mic_stt_thread, bound);
  };
  // Capture starts after the fan-out thread, so the rings have a reader from the first sample on.
  if (auto mic = session.audio.start_microphone(on_microphone_device_setup(emit)); !mic) {
    undo_after_capture_failure();
    return failed(TranscriberError::audio_error(RecordingError::source_error(mic.error())));
  }
  if (auto system = session.audio.start_system_audio(
          on_system_device_setup(emit, session.system_device_name));
      !system) {
    // The microphone is already capturing, so it is stopped before the threads that read its ring
    // are ended.
    session.audio.stop_microphone();
    undo_after_capture_failure();
    return failed(TranscriberError::audio_error(RecordingError::source_error(system.error())));
  }

  if (environment.system_info) {
    // The source is made here on the starting thread, and the interval is copied, so the monitor's
    // thread holds no reference to the environment.
    auto monitor = ThreadHandle::spawn(
        "system-monitor", [source = environment.system_info(), running = session.running,
                           interval = environment.timings.load_interval]() mutable {
          system_load_monitor(std::move(source), running, interval);
          return std::monostate{};
        });
    if (monitor) {
      session.load_monitor_thread = std::move(*monitor);
    } else {
      log::error(kTarget, "Failed to start the system-load monitor: {}", monitor.error());
    }
  }
  // Taken after both captures have started, so the set-up time does not count in the silence check
  // at the stop.
  session.started_at = std::chrono::steady_clock::now();
  return session;
}

// Takes the session by value, so it is used up whatever the outcome. A failed join is recorded and
// the stop carries on, so the transcript is still handed over.
StopOutcome stop_session(RecordingSession session,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  StopOutcome outcome;
  outcome.had_session = true;
  auto fail = [&](std::string text) {
    // Only the first failure is kept: if the echo and microphone joins both fail, the outcome
    // carries the echo text.
    if (!outcome.error) outcome.error = TranscriberError::shutdown_error(std::move(text));
  };

  end_running(session);
  session.audio.stop_microphone();
  session.audio.stop_system_audio();

  auto joins = join_session_threads(session, deadline);
  if (!joins.echo) fail("Error shutting down echo processor");
  std::optional<StreamFigures> system_figures;
  std::optional<StreamFigures> mic_figures;
  std::shared_ptr<platform::stt::AssemblyStream> streams[2];
  if (joins.system_stt) {
    system_figures = StreamFigures{joins.system_stt->batches, joins.system_stt->peak};
    // The worker hands its stream back through the join, which is what lets the stop wait for the
    // last turns after the thread has ended.
    streams[0] = std::move(joins.system_stt->stream);
  } else {
    fail("Error shutting down system audio STT");
  }
  if (joins.mic_stt) {
    mic_figures = StreamFigures{joins.mic_stt->batches, joins.mic_stt->peak};
    streams[1] = std::move(joins.mic_stt->stream);
  } else {
    fail("Error shutting down mic audio STT");
  }

  // Needs the system worker's figures, so a failed join skips the check. The microphone's figures
  // may be absent and are passed on as they are.
  if (system_figures &&
      silent_system_audio_due(std::chrono::steady_clock::now() - session.started_at,
                              *system_figures)) {
    warn_silent_system_audio(*system_figures, mic_figures, session.system_device_name->get(),
                             session.app_version);
  }

  // The last turns of the meeting arrive after "Terminate"; give both streams one shared bound.
  auto streams_deadline = std::chrono::steady_clock::now() + session.timings.stream_finish_wait;
  // A caller's deadline can shorten this wait but not lengthen it.
  if (deadline) streams_deadline = std::min(streams_deadline, *deadline);
  for (auto& stream : streams) {
    // Empty where the worker's join failed.
    if (!stream) continue;
    // Worked out afresh for each stream: of 3000 ms, a first stream that takes 2000 leaves the
    // second 1000. If the first uses up everything, the difference can be negative and is raised
    // to zero below.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        streams_deadline - std::chrono::steady_clock::now());
    if (!stream->wait_finished(std::max(left, std::chrono::milliseconds(0))))
      log::warn(kTarget, "A speech-to-text stream had not finished when the transcript was taken");
  }
  // Taken after the waits so that late turns are included; a stream that did not finish costs a
  // warning, and the upload holds what had arrived.
  outcome.upload = session.transcript->into_transcript_upload();
  // The journal goes to the caller and is not removed here, unlike after a failed start.
  outcome.journal = session.transcript->take_journal();
  return outcome;
}

}  // namespace murmurscope::transcriber

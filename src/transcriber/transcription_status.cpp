/*
 * Merges the status changes of two independent streams into one event that carries both. Each
 * stream gets a callback from for_source; changed() stores the new status beside the other
 * source's last one and emits the pair. One mutex covers comparing, storing and emitting, and
 * end() takes it too.
 */
#include "transcriber/transcription_status.h"

#include "log_pipeline/log.h"
#include "transcriber/stt_worker.h"

namespace murmurscope::transcriber {
namespace {

nlohmann::json source_json(platform::stt::TranscriptionStatus status) {
  return {{"paused", status.paused}, {"audio_lost", status.audio_lost}};
}

}  // namespace

nlohmann::json transcription_status_json(platform::stt::TranscriptionStatus microphone,
                                         platform::stt::TranscriptionStatus system) {
  return {{"microphone", source_json(microphone)}, {"system", source_json(system)}};
}

platform::stt::TranscriptionStatusCallback TranscriptionStatusRelay::for_source(
    platform::stt::AudioSource source) {
  // shared_from_this needs a relay already owned by a shared_ptr; on any other it throws
  // std::bad_weak_ptr.
  return [relay = shared_from_this(), source](platform::stt::TranscriptionStatus status) {
    relay->changed(source, status);
  };
}

void TranscriptionStatusRelay::end() {
  // Waits for a change that is being emitted, so no event follows once end() has returned.
  std::lock_guard lock(mutex_);
  ended_ = true;
}

void TranscriptionStatusRelay::changed(platform::stt::AudioSource source,
                                       platform::stt::TranscriptionStatus status) {
  std::lock_guard lock(mutex_);
  auto& kept = source == platform::stt::AudioSource::Microphone ? microphone_ : system_;
  // Both sources start from the default status, so a first report equal to it sends nothing.
  if (ended_ || kept == status) return;
  kept = status;
  if (!emit_) return;
  // Under the lock, so that the pages get the changes of both sources in their order; the sink
  // only posts the event.
  if (auto emitted =
          emit_(kTranscriptionStatusEvent, transcription_status_json(microphone_, system_));
      !emitted)
    log::warn(kTarget, "Could not tell the pages the transcription status: {}", emitted.error());
}

}  // namespace murmurscope::transcriber

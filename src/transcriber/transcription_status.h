// What the recording widget tells the user about transcription: one event,
// "transcription-status", with the state of both sources ({"microphone": {"paused": …,
// "audio_lost": …}, "system": {…}}), sent whenever one of them changes and never after the
// recording's stop. The streams report their changes on their loops' strands; any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/stt/audio_source.h"
#include "platform/stt/session_loop.h"
#include "transcriber/recording_environment.h"

namespace murmurscope::transcriber {

inline constexpr std::string_view kTranscriptionStatusEvent = "transcription-status";

nlohmann::json transcription_status_json(platform::stt::TranscriptionStatus microphone,
                                         platform::stt::TranscriptionStatus system);

class TranscriptionStatusRelay : public std::enable_shared_from_this<TranscriptionStatusRelay> {
 public:
  explicit TranscriptionStatusRelay(EventSink emit) : emit_(std::move(emit)) {}

  // The stream's status callback; it keeps the relay alive, as a stream's loop may outlive the
  // recording.
  platform::stt::TranscriptionStatusCallback for_source(platform::stt::AudioSource source);
  // The recording has stopped: later changes are not told.
  void end();

 private:
  void changed(platform::stt::AudioSource source, platform::stt::TranscriptionStatus status);

  std::mutex mutex_;
  EventSink emit_;
  platform::stt::TranscriptionStatus microphone_;  // under mutex_, as are the two below
  platform::stt::TranscriptionStatus system_;
  bool ended_ = false;
};

}  // namespace murmurscope::transcriber

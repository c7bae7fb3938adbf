// The level emitters ("murmurscope-{event}-level"): turn the newest block of a source into a
// level event for the interface ("system-audio-level", "microphone-audio-level"), a bare number,
// at most one per 50 ms. Threads of the recording session: each ends on the running flag (within
// one 100 ms wait) or when its channel closes, and the stop joins it, so no level event follows
// the stop. Log target Murmurscope::transcriber.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "base/bounded_channel.h"
#include "base/outcome_thread.h"
#include "transcriber/recording_environment.h"
#include "transcriber/stt_worker.h"

namespace murmurscope::transcriber {

inline constexpr std::string_view kSystemLevelEvent = "system-audio-level";
inline constexpr std::string_view kMicrophoneLevelEvent = "microphone-audio-level";

// Root mean square of the samples times `factor`; 0 for none.
float audio_level(std::span<const float> samples, float factor);

void audio_level_emitter(EventSink emit, base::Receiver<AudioBlock> blocks, std::string event,
                         float factor, std::shared_ptr<std::atomic<bool>> running);

// Starts the emitter; a thread that cannot be made is logged and left out (a handle that is not
// joinable).
base::OutcomeThread<std::monostate> spawn_level_emitter(EventSink emit,
                                                        base::Receiver<AudioBlock> blocks,
                                                        std::string event, float factor,
                                                        std::shared_ptr<std::atomic<bool>> running);

}  // namespace murmurscope::transcriber

// The level emitters ("murmurscope-{event}-level"): turn the newest block of a source into a
// level event for the interface ("system-audio-level", "microphone-audio-level"), a bare number,
// at most one per 50 ms. Detached; each ends on the running flag (within one 100 ms wait) or
// when its channel closes. Log target Murmurscope::transcriber.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>

#include "base/bounded_channel.h"
#include "transcriber/recording_environment.h"
#include "transcriber/stt_worker.h"

namespace murmurscope::transcriber {

inline constexpr std::string_view kSystemLevelEvent = "system-audio-level";
inline constexpr std::string_view kMicrophoneLevelEvent = "microphone-audio-level";

// Root mean square of the samples times `factor`; 0 for none.
float audio_level(std::span<const float> samples, float factor);

void audio_level_emitter(EventSink emit, base::Receiver<AudioBlock> blocks, std::string event,
                         float factor, std::shared_ptr<std::atomic<bool>> running);

// Starts and detaches the emitter; a thread that cannot be made is left out.
void spawn_level_emitter(EventSink emit, base::Receiver<AudioBlock> blocks, std::string event,
                         float factor, std::shared_ptr<std::atomic<bool>> running);

}  // namespace murmurscope::transcriber

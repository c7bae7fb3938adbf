// The speech-to-text worker of one source ("stt-backend-{label}"): owns the source's stream,
// starts it and confirms the start, then feeds every 48 kHz block the echo fan-out thread sends
// into it until the fan-out side hangs up, keeping queue statistics, the block count and the
// peak. At the end it closes the stream and hands it back, so the stop can wait for its last
// turns. Log target Murmurscope::transcriber.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_channel.h"
#include "base/min_max.h"
#include "base/outcome_thread.h"
#include "platform/audio/transcriber_error/transcriber_error.h"
#include "platform/stt/assembly_stream.h"

namespace murmurscope::transcriber {

inline constexpr std::string_view kTarget = "Murmurscope::transcriber";
inline constexpr std::string_view kSystemSttLabel = "murmurscope-sa-stt";
inline constexpr std::string_view kMicrophoneSttLabel = "murmurscope-mic-stt";

// One shared, immutable block of 32-bit float samples at 48 kHz.
using AudioBlock = std::shared_ptr<const std::vector<float>>;

struct SttThreadStatistics {
  base::MinMax inbound_queue_depth;
  std::uint64_t processed_batches = 0;
  std::uint64_t push_audio_failures = 0;
  void sample_depth(std::uint64_t depth);
  std::string debug() const;
};

struct SttWorkerResult {
  std::uint64_t batches = 0;
  float peak = 0.0F;
  // The closed stream, still finishing its service session; none after a failed start.
  std::shared_ptr<platform::stt::AssemblyStream> stream;
};

using SttStartResult = std::expected<void, platform::stt::SttBackendError>;

SttWorkerResult stt_worker_thread(std::shared_ptr<platform::stt::AssemblyStream> stream,
                                  platform::stt::TextOutputCallback subscriber,
                                  base::Receiver<AudioBlock> audio, std::string label,
                                  base::Sender<SttStartResult> start_result);

using SttThread = base::OutcomeThread<SttWorkerResult>;

// Starts the thread and waits for its start report (the start only spawns the session task).
std::expected<SttThread, platform::audio::TranscriberError> start_stt_backend_thread(
    std::shared_ptr<platform::stt::AssemblyStream> stream, base::Receiver<AudioBlock> audio,
    std::string label, platform::stt::TextOutputCallback subscriber);

}  // namespace murmurscope::transcriber

// The stop's check for a recording whose system audio stayed silent throughout: a warning line
// and a warning event to the error-reporting service, tagged so that its filter keeps it.
// Called on the thread that stops the recording.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace murmurscope::transcriber {

struct StreamFigures {
  std::uint64_t batches = 0;
  float peak = 0.0F;
};

inline constexpr float kAudiblePeak = 0.0001F;
inline constexpr auto kSilentCheckAfter = std::chrono::seconds(60);

// At least one block and a peak of at least 0.0001 (a NaN peak counts as below).
bool had_audio(const StreamFigures& figures);
// More than 60 s of recording and no system audio.
bool silent_system_audio_due(std::chrono::steady_clock::duration elapsed,
                             const StreamFigures& system);

// The tags of the report: warning, target_os, app_version, system_audio_device and, only with
// microphone figures, microphone_had_audio.
std::map<std::string, std::string> silent_audio_tags(const std::optional<StreamFigures>& microphone,
                                                     const std::optional<std::string>& device,
                                                     const std::string& app_version);

void warn_silent_system_audio(const StreamFigures& system,
                              const std::optional<StreamFigures>& microphone,
                              std::optional<std::string> device, const std::string& app_version);
void report_silent_system_audio(const std::optional<StreamFigures>& microphone,
                                const std::optional<std::string>& device,
                                const std::string& app_version);

}  // namespace murmurscope::transcriber

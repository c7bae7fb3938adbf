/*
 * Turns a stream's block count and peak into a verdict of heard or silent, and a silent system
 * stream into one log line and one event. Verdict and warning are separate calls: the warning does
 * not test the figures again, so silent_system_audio_due has to be asked first. The microphone is
 * judged by the same had_audio test, for a tag that sets a silent system source beside a working
 * microphone.
 */
#include "transcriber/silent_audio.h"

#include "error_reporting/error_reporting.h"
#include "log_pipeline/log.h"
#include "transcriber/stt_worker.h"

namespace murmurscope::transcriber {

bool had_audio(const StreamFigures& figures) {
  return figures.batches > 0 && figures.peak >= kAudiblePeak;
}

bool silent_system_audio_due(std::chrono::steady_clock::duration elapsed,
                             const StreamFigures& system) {
  // Exactly 60 s is not yet due. At 61 s, 400 blocks with a peak of 0.00005 are due, while a peak
  // of 0.0002 is not.
  return elapsed > kSilentCheckAfter && !had_audio(system);
}

std::map<std::string, std::string> silent_audio_tags(const std::optional<StreamFigures>& microphone,
                                                     const std::optional<std::string>& device,
                                                     const std::string& app_version) {
  std::map<std::string, std::string> tags{
      {"warning", "system_audio_silent"},
      {"target_os", "windows"},
      {"app_version", app_version},
      {"system_audio_device", device.value_or("unknown")},
  };
  // Left out without figures, since "false" would claim that a microphone was measured and found
  // silent.
  if (microphone) tags["microphone_had_audio"] = had_audio(*microphone) ? "true" : "false";
  return tags;
}

void warn_silent_system_audio(const StreamFigures& system,
                              const std::optional<StreamFigures>& microphone,
                              std::optional<std::string> device, const std::string& app_version) {
  log::warn(kTarget, "{}: no system audio for the whole session (batches: {}, peak: {})",
            kSystemSttLabel, system.batches, system.peak);
  report_silent_system_audio(microphone, device, app_version);
}

void report_silent_system_audio(const std::optional<StreamFigures>& microphone,
                                const std::optional<std::string>& device,
                                const std::string& app_version) {
  auto client = error_reporting::current_client();
  // Without a client the event is dropped; the line that warn_silent_system_audio logs first still
  // stands.
  if (!client) return;
  error_reporting::Event event;
  event.level = error_reporting::Level::Warning;
  event.message = "No system audio for the whole session";
  event.logger = std::string(kTarget);
  // The tags belong to this event alone.
  event.tags = silent_audio_tags(microphone, device, app_version);
  (void)client->capture_event(std::move(event));
}

}  // namespace murmurscope::transcriber

#include "platform/permissions/permissions.h"

#include <exception>

#include "base/named_thread.h"
#include "log_pipeline/log.h"
#include "platform/audio/microphone/microphone_source.h"

namespace murmurscope::platform::permissions {

bool probe_microphone(os::audio::AudioSystem& audio) {
  audio::microphone::MicrophoneSource source(audio);
  auto consumer = source.start(kProbeRingSamples, [](audio::audio_errors::AudioSourceError) {});
  if (!consumer) {
    log::warn(kTarget, "Windows microphone probe could not start input stream: {}",
              consumer.error().display());
    return false;
  }
  // No sample is read: the ring goes at once.
  *consumer = {};
  if (auto stopped = source.stop(); !stopped) {
    log::warn(kTarget, "Windows microphone probe failed to stop input stream cleanly: {}",
              stopped.error().display());
  }
  return true;
}

runtime::Task<bool> check_microphone_permission(runtime::Runtime& runtime,
                                                os::audio::AudioSystem& audio) {
  std::string failure;
  try {
    co_return co_await runtime.spawn_blocking([&audio] { return probe_microphone(audio); });
  } catch (...) {
    failure = base::describe_exception(std::current_exception());
  }
  log::error(kTarget, "Failed to probe Windows microphone permission: {}", failure);
  co_return false;
}

std::expected<void, std::string> request_microphone_permission(const SettingsLauncher& open,
                                                               bool microphone_present) {
  auto opened = open();
  if (microphone_present) {
    if (!opened)
      return std::unexpected("Failed to open the microphone settings: " + opened.error());
    return {};
  }
  std::string text(kNoMicrophoneText);
  if (!opened) text += " Failed to open the microphone settings: " + opened.error();
  return std::unexpected(std::move(text));
}

bool has_microphone(os::audio::AudioSystem& audio) {
  return audio.default_input_device() != nullptr;
}

}  // namespace murmurscope::platform::permissions

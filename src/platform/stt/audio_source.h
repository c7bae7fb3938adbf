// Which of the two captured signals a stream, turn or sentence belongs to. A plain value for
// any thread.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace murmurscope::platform::stt {

enum class AudioSource { SystemAudio, Microphone };

// "system" / "microphone": the text written into log lines, sentences and events.
constexpr std::string_view audio_source_text(AudioSource source) {
  return source == AudioSource::SystemAudio ? "system" : "microphone";
}
// "SystemAudio" / "Microphone"
constexpr std::string_view audio_source_debug(AudioSource source) {
  return source == AudioSource::SystemAudio ? "SystemAudio" : "Microphone";
}

}  // namespace murmurscope::platform::stt

template <>
struct fmt::formatter<murmurscope::platform::stt::AudioSource> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(murmurscope::platform::stt::AudioSource source, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(
        murmurscope::platform::stt::audio_source_text(source), ctx);
  }
};

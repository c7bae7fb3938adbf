// The recognition mode of one stream, chosen from the recording's language. Any thread.
#pragma once

#include <optional>
#include <string_view>

#include "platform/stt/audio_source.h"

namespace murmurscope::platform::stt {

enum class SttMode { Default = 0, Multilingual = 1, ExtendedMultilingual = 2 };

const char* stt_mode_name(SttMode mode);
// "universal-streaming-multilingual" or "whisper-rt"
std::string_view speech_model(SttMode mode);

// Trims the language, cuts it at the first "_" or "-" and maps the lower-cased prefix; logs the
// non-default choices (target "Murmurscope::platform::stt").
SttMode select_stt_mode(AudioSource source, std::optional<std::string_view> language);

}  // namespace murmurscope::platform::stt

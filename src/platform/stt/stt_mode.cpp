/*
 * Turns a recording's language into a recognition mode, and a mode into its model's name. The
 * language is reduced to a lower-cased prefix, then tested in order: nothing, English, the
 * multilingual list. Whatever is left, even an unknown code, gets the extended mode.
 */
#include "platform/stt/stt_mode.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/text.h"
#include "log_pipeline/log.h"
#include "platform/stt/log_target.h"

namespace murmurscope::platform::stt {
namespace {
constexpr std::array<std::string_view, 5> kMultilingualLanguages = {"es", "fr", "de", "it", "pt"};
}  // namespace

const char* stt_mode_name(SttMode mode) {
  switch (mode) {
    case SttMode::Default:
      return "Default";
    case SttMode::Multilingual:
      return "Multilingual";
    case SttMode::ExtendedMultilingual:
      return "ExtendedMultilingual";
  }
  return "Default";
}

std::string_view speech_model(SttMode mode) {
  // Default and Multilingual share one model; only the extended mode has its own.
  return mode == SttMode::ExtendedMultilingual ? "whisper-rt" : "universal-streaming-multilingual";
}

SttMode select_stt_mode(AudioSource source, std::optional<std::string_view> language) {
  if (!language) return SttMode::Default;
  std::string_view trimmed = base::trim_white_space(*language);
  // Without a separator find_first_of gives npos and substr keeps the whole text: "pt-BR" becomes
  // "pt", "FR" becomes "fr", and "_x" becomes empty, hence Default.
  std::string prefix = base::to_lower_ascii(trimmed.substr(0, trimmed.find_first_of("_-")));
  if (prefix.empty()) return SttMode::Default;
  if (prefix == "en") return SttMode::Default;
  if (std::find(kMultilingualLanguages.begin(), kMultilingualLanguages.end(), prefix) !=
      kMultilingualLanguages.end()) {
    log::info(kTarget, "Selecting multilingual STT backend for source={} language={}", source,
              prefix);
    return SttMode::Multilingual;
  }
  log::info(kTarget, "Selecting extended multilingual STT backend for source={} language={}",
            source, prefix);
  return SttMode::ExtendedMultilingual;
}

}  // namespace murmurscope::platform::stt

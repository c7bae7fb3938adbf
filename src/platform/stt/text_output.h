// One recognised, final turn as the realtime client hands it to its subscriber.
// A plain value; owned by whoever holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/stt/audio_source.h"

namespace murmurscope::platform::stt {

struct TextOutput {
  std::string segment;                 // the turn number in decimal
  std::string text;                    // trimmed transcript
  std::optional<std::string> speaker;  // never set by the realtime client
  AudioSource source = AudioSource::Microphone;
  std::int64_t start = 0;  // ms, first word's start
  std::int64_t end = 0;    // ms, last word's end

  bool operator==(const TextOutput&) const = default;

  // TextOutput { segment: "7", text: "hi", speaker: None, source: Microphone, start: 1, end: 2 }
  std::string debug() const;
};

// The stream's subscriber; runs on the stream's session task.
using TextOutputCallback = std::function<void(TextOutput)>;

}  // namespace murmurscope::platform::stt

// Reads the realtime service's text messages: logs session starts and service errors, and hands
// every final, formatted turn to the subscriber as a TextOutput. Runs on the stream's session
// task; the subscriber is called synchronously.
#pragma once

#include <string>

#include "platform/stt/audio_source.h"
#include "platform/stt/text_output.h"

namespace murmurscope::platform::stt {

// What a message was, as far as the session loop cares.
enum class SttMessageKind {
  Other,
  Termination,  // the service ended the session: nothing follows it
};

// Never fails; every problem becomes a log record (target
// "Murmurscope::platform::stt::assembly_ai").
SttMessageKind handle_stt_message(AudioSource source, std::string text,
                                  const TextOutputCallback& subscriber);

}  // namespace murmurscope::platform::stt

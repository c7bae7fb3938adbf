/*
 * Renders a turn as one line of text.
 */
#include "platform/stt/text_output.h"

#include <fmt/format.h>

#include "base/error.h"

namespace murmurscope::platform::stt {

std::string TextOutput::debug() const {
  // A speaker that is set is wrapped in Some(...), so one named None still differs from an absent
  // one.
  std::string speaker_text =
      speaker ? fmt::format("Some({})", base::debug_quote(*speaker)) : std::string("None");
  return fmt::format(
      "TextOutput {{ segment: {}, text: {}, speaker: {}, source: {}, start: {}, end: {} }}",
      base::debug_quote(segment), base::debug_quote(text), speaker_text, audio_source_debug(source),
      start, end);
}

}  // namespace murmurscope::platform::stt

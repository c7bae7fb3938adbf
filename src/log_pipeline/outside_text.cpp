#include "log_pipeline/outside_text.h"

#include <fmt/format.h>

namespace murmurscope::log_pipeline {

std::string outside_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Step back over continuation bytes so the kept part ends on a whole character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}\u2026 ({} bytes)", text.substr(0, cut), text.size());
}

}  // namespace murmurscope::log_pipeline

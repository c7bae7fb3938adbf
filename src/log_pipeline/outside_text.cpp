#include "log_pipeline/outside_text.h"

#include <fmt/format.h>

namespace murmurscope::log_pipeline {

std::string outside_text(std::string_view text, std::size_t limit) {
  std::string_view kept = text;
  if (kept.size() > limit) {
    std::size_t cut = limit;
    // Step back over continuation bytes so the kept part ends on a whole character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    kept = text.substr(0, cut);
  }
  std::string out;
  out.reserve(kept.size() + 16);
  for (char c : kept) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02X}", byte);
    } else {
      out += c;
    }
  }
  if (kept.size() < text.size()) out += fmt::format("\u2026 ({} bytes)", text.size());
  return out;
}

}  // namespace murmurscope::log_pipeline

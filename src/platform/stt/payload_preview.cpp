#include "platform/stt/payload_preview.h"

#include <fmt/format.h>

namespace murmurscope::platform::stt {

std::string payload_preview(std::string_view text) {
  if (text.size() <= kPayloadPreviewBytes) return std::string(text);
  std::size_t cut = kPayloadPreviewBytes;
  // Back up over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes in all)", text.substr(0, cut), text.size());
}

}  // namespace murmurscope::platform::stt

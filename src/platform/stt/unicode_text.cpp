/*
 * Strips white space from both ends of UTF-8 text, one code point at a time. Each step measures
 * the space at one end and removes that many bytes until the length is 0; bytes that do not decode
 * count as no space, so trimming stops there. The result is a view into the caller's text and must
 * not outlive it.
 */
#include "platform/stt/unicode_text.h"

#include <cstdint>

namespace murmurscope::platform::stt {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one code point of well-formed UTF-8 at `text`; returns its byte length or 0.
std::size_t decode(std::string_view text, std::uint32_t& code_point) {
  if (text.empty()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || length > text.size()) return 0;
  if (length == 1) {
    code_point = lead;
    return 1;
  }
  // The mask clears the length marker: for 3 bytes it is 0x0F, so E3 80 80 gives 0x3, then 0xC0,
  // then 0x3000.
  code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return length;
}

}  // namespace

std::size_t leading_white_space_length(std::string_view text) {
  std::uint32_t code_point = 0;
  std::size_t length = decode(text, code_point);
  return length != 0 && is_white_space(code_point) ? length : 0;
}

std::size_t trailing_white_space_length(std::string_view text) {
  // White space is at most 3 bytes long in UTF-8.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    std::string_view tail = text.substr(text.size() - length);
    std::uint32_t code_point = 0;
    // A tail that starts on a continuation byte decodes to 0, so the loop widens it until it
    // begins at a lead byte and is exactly one code point.
    if (decode(tail, code_point) == length) return is_white_space(code_point) ? length : 0;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_white_space_length(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_white_space_length(text)) text.remove_suffix(n);
  return text;
}

}  // namespace murmurscope::platform::stt

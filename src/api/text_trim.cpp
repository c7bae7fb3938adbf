/*
 * Trims Unicode white space from UTF-8 text and checks its validity, all through one strict
 * decoder, decode_at. Bytes that do not decode count as not white space, so they stop the trimming
 * and stay in the result. That result is a view into the caller's text, which must outlive it.
 */
#include "api/text_trim.h"

#include <cstdint>
#include <optional>

namespace murmurscope::api {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one well-formed sequence at `i`; none for invalid bytes.
std::optional<std::uint32_t> decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char lead = b(0);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  std::uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > s.size()) return std::nullopt;
  // Keeps the payload bits of the lead byte: for length 2 the mask is 0x1F, so C2 A0 starts as 2
  // and ends as 0xA0.
  std::uint32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    if ((b(k) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (b(k) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), surrogates and values past the
  // Unicode range.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return code;
}

// Length of the white-space character that ends at `end` (exclusive), or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    std::size_t start = end - length;
    std::size_t decoded = 0;
    // The sequence must end exactly at `end`. For a space followed by a stray 0x80, length 2
    // decodes just the space; without the comparison the stray byte would be cut off with it.
    if (auto code = decode_at(s, start, decoded); code && decoded == length) {
      return is_white_space(*code) ? length : 0;
    }
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    auto code = decode_at(text, start, length);
    if (!code || !is_white_space(*code)) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = 0;
    if (!decode_at(bytes, i, length)) return false;
    i += length;
  }
  return true;
}

}  // namespace murmurscope::api

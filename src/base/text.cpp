/*
 * Trims white space by Unicode code point and compares or lowers text by ASCII rules alone.
 * Trimming decodes UTF-8 from both ends, and is_blank builds on it.
 */
#include "base/text.h"

#include <algorithm>

#include "base/utf8.h"

namespace murmurscope::base {
namespace {

constexpr std::size_t kLongestWhiteSpaceBytes = 3;  // U+3000

// Bytes of the white-space code point that ends at `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  // Tries ever longer tails until one decodes to exactly its own length. U+3000 is E3 80 80, so it
  // is found at length 3, when the try starts on E3.
  for (std::size_t length = 1; length <= kLongestWhiteSpaceBytes && length <= end; ++length) {
    auto decoded = decode_utf8(text, end - length);
    if (decoded && decoded->length == length) return is_white_space(decoded->value) ? length : 0;
  }
  return 0;
}

}  // namespace

// A code point above U+FFFF added here would also need a larger kLongestWhiteSpaceBytes, or it
// would be trimmed only at the front.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto decoded = decode_utf8(text);
    if (!decoded || !is_white_space(decoded->value)) break;
    text.remove_prefix(decoded->length);
  }
  while (std::size_t length = white_space_before(text, text.size())) text.remove_suffix(length);
  return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

char to_lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower_ascii(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal would otherwise read past a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return to_lower_ascii(x) == to_lower_ascii(y);
         });
}

}  // namespace murmurscope::base

// The one UTF-8 decoder of the program. Well-formed means what the Unicode standard allows:
// no overlong forms, no surrogates (U+D800–U+DFFF), nothing above U+10FFFF, no truncated
// sequence. Callers choose refusal (is_valid_utf8, decode_utf8) or replacement
// (to_valid_utf8). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace murmurscope::base {

struct Utf8CodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // bytes, 1–4
};

// The code point of the well-formed sequence that starts at `text[at]`; none when the bytes
// there are not one (or `at` is past the end).
std::optional<Utf8CodePoint> decode_utf8(std::string_view text, std::size_t at = 0);

bool is_valid_utf8(std::string_view text);

// Every maximal ill-formed subsequence becomes one U+FFFD (the Unicode standard's recommended
// practice, and what browsers do): "\xE2\x82" is one replacement, "\xC0\xAF" two.
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point`; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace murmurscope::base

// The percent-escapes every URL encoder here writes ("%XX", upper-case hex, as browsers write
// them), the one decoder that reads them back, the encoder of one path segment, and the value of
// a hexadecimal digit. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace murmurscope::net {

// 0–15 for "0"–"9", "a"–"f" and "A"–"F"; -1 for any other character.
int hex_digit_value(char c);

// Appends "%XX" for `byte`.
void append_percent_escape(std::string& out, unsigned char byte);

// Decodes every "%XX"; a "%" without two hex digits after it stays as it is ("+" becomes a
// space when `plus_as_space`). The bytes may be any: callers check what they need.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// `text` as one path segment: ASCII letters, digits and "-._~" stay, every other byte becomes
// "%XX", so an id can never add a segment, a query or a fragment.
std::string encode_path_segment(std::string_view text);

}  // namespace murmurscope::net

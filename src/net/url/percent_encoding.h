// The percent-escapes every URL encoder here writes ("%XX", upper-case hex, as browsers write
// them), and the encoder of one path segment. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace murmurscope::net {

// Appends "%XX" for `byte`.
void append_percent_escape(std::string& out, unsigned char byte);

// `text` as one path segment: ASCII letters, digits and "-._~" stay, every other byte becomes
// "%XX", so an id can never add a segment, a query or a fragment.
std::string encode_path_segment(std::string_view text);

}  // namespace murmurscope::net

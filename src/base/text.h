// The one white-space trimmer and the ASCII case helpers of the program.
// White space is Unicode's White_Space property; bytes that are not well-formed UTF-8 are never
// white space, so trimming never cuts into or removes a malformed sequence. The ASCII helpers
// change A–Z only and do not depend on the process's locale (the toolkit sets one). Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace murmurscope::base {

bool is_white_space(char32_t code_point);

// `text` without the white space at its start and end.
std::string_view trim_white_space(std::string_view text);
// Nothing is left after trimming.
bool is_blank(std::string_view text);

char to_lower_ascii(char c);
std::string to_lower_ascii(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace murmurscope::base

// Trimming of Unicode white space (the White_Space property) on UTF-8 text. Bytes that are
// not valid UTF-8 are never trimmed. Pure functions; any thread.
#pragma once

#include <string_view>

namespace murmurscope::api {

std::string_view trim_white_space(std::string_view text);
bool is_blank(std::string_view text);
bool is_valid_utf8(std::string_view bytes);

}  // namespace murmurscope::api

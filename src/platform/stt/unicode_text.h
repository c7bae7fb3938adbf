// Unicode white-space trimming of UTF-8 text (the White_Space property), shared by the realtime
// client and the transcript store. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace murmurscope::platform::stt {

// Length in bytes of the white-space code point at the start of `text`, or 0.
std::size_t leading_white_space_length(std::string_view text);
// Length in bytes of the white-space code point at the end of `text`, or 0.
std::size_t trailing_white_space_length(std::string_view text);

std::string_view trim_white_space(std::string_view text);

}  // namespace murmurscope::platform::stt

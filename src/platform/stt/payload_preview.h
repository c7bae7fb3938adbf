// What a log record shows of a payload from the network: the whole text up to 1 KiB, else its
// first 1 KiB (cut at a character boundary) and its length, so that one huge message cannot
// flood the capped log file or the uploaded meeting log. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace murmurscope::platform::stt {

inline constexpr std::size_t kPayloadPreviewBytes = 1024;

std::string payload_preview(std::string_view text);

}  // namespace murmurscope::platform::stt

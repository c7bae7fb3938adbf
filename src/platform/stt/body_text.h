// The text of an HTTP answer body, for error texts and log lines of the speech-to-text token
// request and of the transcript uploads. Pure function; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmurscope::platform::stt {

// The body as UTF-8 text, read with the charset of the content type (UTF-8 when none is
// named); undecodable bytes become U+FFFD.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace murmurscope::platform::stt

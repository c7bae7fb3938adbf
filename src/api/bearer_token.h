// What a session token may hold to travel as "Authorization: Bearer <token>": the b64token
// (token68) form of RFC 6750, letters, digits and "-._~+/" followed by any number of "=".
// Anything else (a space, a line break, a byte outside ASCII) could never be sent as it is.
// Pure; any thread.
#pragma once

#include <string_view>

namespace murmurscope::api {

bool is_bearer_token(std::string_view token);

}  // namespace murmurscope::api

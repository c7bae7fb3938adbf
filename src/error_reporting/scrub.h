// Removes secrets from texts that leave the machine (breadcrumbs, event messages, exception
// texts, tag values): the credential after "Bearer" and white space, the value after "token="
// (which also covers "access_token=", "refresh_token=", …), "state=" and "code=", and the string
// value of a JSON key ending in "token" ("token", "auth_token", …) become "[Filtered]". Pure;
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace murmurscope::error_reporting {

std::string scrub_secrets(std::string_view text);

}  // namespace murmurscope::error_reporting

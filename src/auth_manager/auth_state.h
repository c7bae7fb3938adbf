// The four sign-in states and their written form ({"status": "…"}). Any thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace murmurscope::auth_manager {

enum class AuthState : int { Anonymous = 0, Provisioned = 1, Checking = 2, Authenticated = 3 };

std::string_view auth_state_name(AuthState state);  // "anonymous", …

// AuthStatus: the result of the auth commands and the payload of "auth:changed".
nlohmann::json auth_status(AuthState state);

}  // namespace murmurscope::auth_manager

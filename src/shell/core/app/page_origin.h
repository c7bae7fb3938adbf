// The shell's own page origin ("app://localhost"), the page addresses of window descriptions,
// and the per-load page secrets. Pure functions except new_page_secret(); any thread.
#pragma once

#include <string>
#include <string_view>

#include "shell/core/window_config/window_config.h"

namespace murmurscope::shell {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "app://localhost";

// True for addresses of the shell's own origin: "app://localhost" followed by nothing, "/", "?"
// or "#" (scheme and host compared without case).
bool is_app_page_url(std::string_view url);

// The address a window loads: an external address as written, an interface path under
// kAppOrigin ("index.html?page=main" → "app://localhost/index.html?page=main").
std::string page_address(const WindowConfig& config);

// 32 random bytes from the kernel, as 64 hex digits.
std::string new_page_secret();

// Compares without an early exit, so the time taken does not tell how much matched.
bool secrets_equal(std::string_view a, std::string_view b);

}  // namespace murmurscope::shell

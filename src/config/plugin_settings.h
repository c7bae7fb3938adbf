// The plugin section of the configuration: settings by plugin name ("deep-link", "updater").
// Pure; any thread.
#pragma once

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/settings.h"

namespace murmurscope::config {

inline constexpr std::array<std::string_view, 2> kDeepLinkSchemes = {"murmurscope", "lumivex"};

// {"deep-link": {"desktop": {"schemes": [...]}}, "updater": {"active", "dialog", "endpoints",
// "install", "pubkey"}}, keys in sorted order.
nlohmann::json plugin_settings(const Settings& settings);

}  // namespace murmurscope::config

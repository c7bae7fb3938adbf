// The whole compiled-in configuration record: identity, application section (declared windows,
// security with the capability), build and bundle sections, and the plugin section. Plain data;
// any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/capability.h"
#include "shell/core/authority/url.h"
#include "shell/core/window_config/window_config.h"

namespace murmurscope::config {

// How pages reach native code: the plain bridge, without an isolation application.
enum class BridgePattern { kPlain };

struct SecurityConfig {
  std::optional<std::string> csp;                 // the pages' policy, from the settings
  std::optional<std::string> dev_csp;             // none
  std::map<std::string, std::string> headers;     // none
  std::vector<std::string> asset_protocol_scope;  // allows no path
  BridgePattern pattern = BridgePattern::kPlain;
  bool freeze_prototype = false;
  std::vector<Capability> capabilities;
  bool operator==(const SecurityConfig&) const = default;
};

struct AppSection {
  std::vector<shell::WindowConfig> windows;
  SecurityConfig security;
  bool tray_icon_declared = false;  // the program makes its tray icon itself
  bool operator==(const AppSection&) const = default;
};

struct BuildConfig {
  std::string development_url_text;
  shell::ParsedUrl development_url;
  std::string frontend_dist;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  bool operator==(const BuildConfig&) const = default;
};

struct BundleConfig {
  std::vector<std::string> icons;
  bool operator==(const BundleConfig&) const = default;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  AppSection app;
  BuildConfig build;
  BundleConfig bundle;
  nlohmann::json plugins;  // plugin name → that plugin's settings
  bool operator==(const AppConfig&) const = default;
};

}  // namespace murmurscope::config

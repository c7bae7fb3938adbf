// Settings of the build that a deployment or a test may change: service addresses, keys and
// hosts. Each has a compiled-in default and is overridden by the environment variable
// MURMURSCOPE_<NAME> when that is set (an empty value counts as set). settings() reads the
// environment once, on first use, and is safe to call from any thread.
#pragma once

#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace murmurscope::config {

struct Settings {
  std::string api_base;             // the maker's service API, ends in "/api/v1/"
  std::string stt_host;             // realtime speech-to-text streaming host
  std::string error_reporting_dsn;  // empty: error reporting disabled
  std::string update_endpoint;      // release description, "…/builds/latest.json"
  std::string update_public_key;    // base64 of the minisign public-key text
  std::string oauth_authorize_url;  // Google's OAuth 2.0 authorisation endpoint
  std::string oauth_client_id;      // the interface's OAuth client id
  std::string web_domain;           // the maker's web domain (HTTP scope: any subdomain)
  std::string object_store_host;    // the cloud object store's host (HTTP scope: any subdomain)
  std::string meet_host;            // host of Google Meet meeting addresses
  std::string zoom_web_host;        // host of the Zoom web client
  std::string teams_personal_host;  // host of Teams meetings for personal accounts
  // The interface's own addresses and keys, handed to the pages when they load.
  std::string web_app_url;                    // the maker's web application
  std::string web_site;                       // the maker's web site
  std::string search_host;                    // the search service
  std::string analytics_host;                 // the analytics proxy
  std::string analytics_key;                  // empty: the pages' analytics off
  std::string interface_error_reporting_dsn;  // empty: the pages' error reporting off
  std::string help_center_url;

  bool operator==(const Settings&) const = default;

  static Settings defaults();
  // `lookup` returns the variable's value or nullptr when it is not set.
  static Settings from_environment(const std::function<const char*(const char*)>& lookup =
                                       [](const char* name) {
                                         return static_cast<const char*>(std::getenv(name));
                                       });
};

// The process's settings, read from the environment on first use.
const Settings& settings();

struct SettingInfo {
  std::string_view name;      // "API_BASE"
  std::string_view variable;  // "MURMURSCOPE_API_BASE"
  std::string_view default_value;
  std::string_view description;
};

// Every setting, in a stable order (for the README and for diagnostics).
std::span<const SettingInfo> setting_list();

}  // namespace murmurscope::config

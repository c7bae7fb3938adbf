#include "config/plugin_settings.h"

namespace murmurscope::config {

nlohmann::json plugin_settings(const Settings& settings) {
  nlohmann::json schemes = nlohmann::json::array();
  for (auto scheme : kDeepLinkSchemes) schemes.push_back(std::string(scheme));
  // "active", "dialog" and "install" are carried for completeness; only "endpoints" and
  // "pubkey" are read.
  return {
      {"deep-link", {{"desktop", {{"schemes", schemes}}}}},
      {"updater",
       {{"active", true},
        {"dialog", true},
        {"endpoints", nlohmann::json::array({settings.update_endpoint})},
        {"install", true},
        {"pubkey", settings.update_public_key}}},
  };
}

}  // namespace murmurscope::config

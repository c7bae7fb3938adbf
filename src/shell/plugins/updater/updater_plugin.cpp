/*
 * Turns the plugin's JSON settings into an UpdaterConfig and makes UpdaterBuilders from it.
 * setup() stores the config, which builder() then reads without a lock, so set-up has to be
 * finished before the first builder() call. The mutex guards only the HTTP client, which is made
 * on first use and then shared by later builders.
 */
#include "shell/plugins/updater/updater_plugin.h"

#include <fmt/format.h>

#include "shell/core/app/context.h"

namespace murmurscope::shell::plugins::updater {

std::string default_target() { return fmt::format("{}-{}", kTargetSystem, build_arch()); }

// Null settings give the defaults with no error. On a malformed list the parse stops at once, so
// addresses before the bad entry stay in the config beside settings_error.
UpdaterConfig config_from_settings(const nlohmann::json& settings) {
  UpdaterConfig config;
  if (settings.is_null()) return config;
  if (!settings.is_object()) {
    config.settings_error = "the updater settings are not an object";
    return config;
  }
  if (auto endpoints = settings.find("endpoints"); endpoints != settings.end()) {
    if (!endpoints->is_array()) {
      config.settings_error = "\"endpoints\" is not a list of addresses";
      return config;
    }
    for (const auto& url : *endpoints) {
      if (!url.is_string()) {
        config.settings_error = "\"endpoints\" is not a list of addresses";
        return config;
      }
      config.endpoints.push_back(url.get<std::string>());
    }
  }
  if (auto pubkey = settings.find("pubkey"); pubkey != settings.end() && pubkey->is_string()) {
    config.pubkey = pubkey->get<std::string>();
  }
  // Only a JSON boolean counts: the string "true" leaves insecure transport off.
  if (auto insecure = settings.find("dangerousInsecureTransportProtocol");
      insecure != settings.end() && insecure->is_boolean()) {
    config.insecure_transport = insecure->get<bool>();
  }
  return config;
}

std::expected<void, std::string> UpdaterPlugin::setup(const AppHandle&,
                                                      const nlohmann::json& settings) {
  // Bad settings do not fail the set-up; their error travels in the config to each builder.
  config_ = config_from_settings(settings);
  return {};
}

std::expected<UpdaterBuilder, UpdaterError> UpdaterPlugin::builder(const AppHandle& app) {
  std::shared_ptr<net::HttpClient> http;
  {
    // Concurrent first calls make one client; a failed attempt stores nothing, so the next call
    // tries again.
    std::lock_guard lock(http_mutex_);
    if (!options_.http) {
      auto made = net::make_http_client({});
      if (!made)
        return std::unexpected(UpdaterError{UpdaterError::Kind::kNetwork, made.error().display()});
      options_.http = std::move(*made);
    }
    http = options_.http;
  }
  UpdaterBuilder builder(config_, app.context().version, options_.target, std::string(build_arch()),
                         std::move(http), options_.installer);
  // An installed package takes effect in a new process.
  builder.after_install([weak = app.downgrade()] {
    // The weak handle lets the application go away first; the step then does nothing.
    if (AppHandle live = weak.upgrade(); live.valid()) live.request_restart();
  });
  return builder;
}

}  // namespace murmurscope::shell::plugins::updater

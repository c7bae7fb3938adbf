// The "updater" plugin: holds the update settings ({"endpoints": [...], "pubkey": "…"}; the keys
// "active", "dialog" and "install" are carried and ignored), the HTTP client and the platform's
// installer, and makes UpdaterBuilders from them (see updater.h). Pages get no command. Set-up
// on the main thread; builder() from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/http_client/http_client.h"
#include "shell/core/app/plugin.h"
#include "shell/plugins/updater/update_installer.h"
#include "shell/plugins/updater/updater.h"

namespace murmurscope::shell::plugins::updater {

inline constexpr std::string_view kPluginName = "updater";
// The system name that "{{target}}" starts with: the system this program runs on, so that a
// build never asks for another system's package.
#if defined(_WIN32)
inline constexpr std::string_view kTargetSystem = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kTargetSystem = "darwin";
#else
inline constexpr std::string_view kTargetSystem = "linux";
#endif

// "{kTargetSystem}-{arch}".
std::string default_target();

// The plugin's settings record; unknown keys are ignored.
UpdaterConfig config_from_settings(const nlohmann::json& settings);

struct UpdaterOptions {
  // Null: a client with the default options is made on first use.
  std::shared_ptr<net::HttpClient> http;
  // Null: install() answers that installing is not available.
  std::shared_ptr<UpdateInstaller> installer;
  std::string target = default_target();
};

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return kPluginName; }
  std::expected<void, std::string> setup(const AppHandle& app,
                                         const nlohmann::json& settings) override;

  std::expected<UpdaterBuilder, UpdaterError> builder(const AppHandle& app);
  const UpdaterConfig& config() const { return config_; }
  const std::shared_ptr<UpdateInstaller>& installer() const { return options_.installer; }

 private:
  UpdaterOptions options_;
  UpdaterConfig config_;
  std::mutex http_mutex_;
};

}  // namespace murmurscope::shell::plugins::updater

// The "deep-link" plugin: the application's URL schemes (from its settings
// {"desktop": {"schemes": [...]}}), their registration with the system through the backend's
// DeepLinkRegistrar, and the current deep link: the address this process was started with, or
// the one a second launch handed over. A launch link is emitted as kNewUrlEvent once, when the
// loop is ready (after the set-up hook, whose listener hears it as it hears a second launch's).
// Members may be called from any thread; events are emitted on the calling thread.
//
// Page command: get_current → [url] | null.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app/command_plugin.h"

namespace murmurscope::shell::plugins::deep_link {

inline constexpr std::string_view kPluginName = "deep-link";
// Emitted with a JSON array of the new address when a deep link arrives.
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The schemes of the plugin's settings; an error for settings of another shape.
std::expected<std::vector<std::string>, std::string> schemes_from_settings(
    const nlohmann::json& settings);

class DeepLinkPlugin : public CommandPlugin {
 public:
  // `launch_args` are this process's arguments, the program first (default: read from the
  // system); a launch with one address of a configured scheme makes it the current deep link.
  explicit DeepLinkPlugin(std::optional<std::vector<std::string>> launch_args = std::nullopt);

  std::expected<void, std::string> setup(const AppHandle& app,
                                         const nlohmann::json& settings) override;

  std::vector<std::string> schemes() const;
  // Makes the system start this program for every configured scheme.
  std::expected<void, std::string> register_schemes(const AppHandle& app) const;
  std::optional<std::vector<std::string>> current() const;

  // The address of `args` (the program, then exactly one address of a configured scheme), or
  // nothing.
  std::optional<std::string> deep_link_of(std::span<const std::string> args) const;
  // A second launch's arguments: when they carry a deep link it becomes the current one and
  // kNewUrlEvent is emitted. True when that happened.
  bool handle_second_instance(const AppHandle& app, std::span<const std::string> args);

  void on_run_event(const AppHandle& app, RunEvent& event) override;

 private:
  void emit_new_url(const AppHandle& app, const std::string& url) const;

  std::optional<std::vector<std::string>> launch_args_;
  mutable std::mutex mutex_;
  std::vector<std::string> schemes_;
  std::optional<std::vector<std::string>> current_;
  std::optional<std::string> launch_link_;  // until it is emitted
};

// The registered deep-link plugin, or null.
DeepLinkPlugin* find_deep_link_plugin(const AppHandle& app);

}  // namespace murmurscope::shell::plugins::deep_link

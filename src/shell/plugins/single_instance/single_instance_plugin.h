// The "single-instance" plugin: keeps one running instance per user through the backend's
// SingleInstance facility. While the application is built it takes the instance; a later launch
// hands its arguments and working folder to the running one and ends with code 0. The running
// instance gets them on the main thread: first the deep-link plugin's step (when that plugin is
// registered), then the application's callback. A restart hands the instance to the new process.
// Set-up runs on the main thread; notices arrive on the facility's own thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app/plugin.h"

namespace murmurscope::shell::plugins::single_instance {

inline constexpr std::string_view kPluginName = "single-instance";

// Runs on the main thread with the second launch's arguments (the program first) and folder.
using SecondInstanceCallback = std::function<void(
    const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;

class SingleInstancePlugin : public Plugin {
 public:
  // `args` and `cwd` describe this launch (default: read from the system).
  explicit SingleInstancePlugin(SecondInstanceCallback callback,
                                std::optional<std::vector<std::string>> args = std::nullopt,
                                std::optional<std::string> cwd = std::nullopt)
      : callback_(std::move(callback)), args_(std::move(args)), cwd_(std::move(cwd)) {}

  std::string_view name() const override { return kPluginName; }
  std::expected<void, std::string> setup(const AppHandle& app,
                                         const nlohmann::json& settings) override;

 private:
  SecondInstanceCallback callback_;
  std::optional<std::vector<std::string>> args_;
  std::optional<std::string> cwd_;
};

}  // namespace murmurscope::shell::plugins::single_instance

// A headless application with the shell's built-in plugins, the program's own command grants,
// and per-user folders in a temporary tree; calls go through the router from a page.
#pragma once

#include <string>

#include "shell/core/builtin/builtin_plugins.h"
#include "shell/plugins/support/plugin_app.h"

namespace murmurscope::shell::builtin {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::builtin;

class BuiltinApp : public test_support::PluginApp {
 public:
  // Starts the application; "main" gets a page of the shell's own origin.
  AppHandle start_app() {
    Builder builder = this->builder();
    auto base = root.path();
    builder.environment([base](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return (base / "data").string();
      if (name == "XDG_CONFIG_HOME") return (base / "config").string();
      if (name == "HOME") return (base / "home").string();
      if (name == "TMPDIR") return (base / "tmp").string();
      return std::nullopt;
    });
    register_builtin_plugins(builder);
    app = start(std::move(builder));
    page(app, "main");
    return app;
  }

  headless::HeadlessBackend& backend() { return *headless.backend; }

  Reply call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
             const std::string& label = "main") {
    return PluginApp::call(app, command, std::move(args), label);
  }
  nlohmann::json ok(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                    const std::string& label = "main") {
    return resolved(call(command, std::move(args), label));
  }
  std::string refused(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                      const std::string& label = "main") {
    return rejected(call(command, std::move(args), label));
  }

  AppHandle app;
};

}  // namespace murmurscope::test_support

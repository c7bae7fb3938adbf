// A headless application for plugin tests: the shell's real command grants and plugin
// settings, per-user folders in a temporary tree (XDG_DATA_HOME, XDG_CONFIG_HOME, resources),
// and helpers to call plugin commands from a page through the router.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/generated_context.h"
#include "config/plugin_settings.h"
#include "config/settings.h"
#include "shell/headless/headless_app_fixture.h"
#include "support/temp_folder/temp_folder.h"
#include "support/xdg_environment/xdg_environment.h"

namespace murmurscope::shell::plugins {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::plugins;

// Each plugin test's folders are its own; files are written and read with the shared helpers.

inline constexpr std::string_view kIdentifier = "com.murmurscope.lumivex";

class PluginApp {
 public:
  PluginApp() {
    std::filesystem::create_directories(local_data());
    std::filesystem::create_directories(resources());
  }

  std::filesystem::path local_data() const { return root.path() / "data" / kIdentifier; }
  std::filesystem::path app_data() const { return root.path() / "config" / kIdentifier; }
  std::filesystem::path resources() const { return root.path() / "resources"; }
  std::filesystem::path outside() const { return root.path() / "outside"; }

  Builder builder() {
    Builder builder = headless.builder();
    builder.resource_dir(resources()).environment(xdg.lookup());
    return builder;
  }

  // The program's own grants and plugin settings.
  static Context context() {
    auto data = config::build_context_data(config::ContextInputs::compiled_in());
    EXPECT_TRUE(data.has_value());
    Context context = ::murmurscope::test_support::HeadlessApp::context();
    context.authority = std::make_shared<const RuntimeAuthority>(std::move(data->authority));
    context.plugin_settings = data->config.plugins;
    return context;
  }

  AppHandle start(Builder builder, Context context = PluginApp::context()) {
    return headless.start(std::move(builder), std::move(context));
  }

  headless::FakePage& page(const AppHandle& app, const std::string& label = "main") {
    if (auto* existing = headless.backend->page(label)) return *existing;
    return headless.open_page(app, label);
  }

  // A call from `label`'s page, answered within the bound (the test fails otherwise).
  Reply call(const AppHandle& app, const std::string& command,
             nlohmann::json args = nlohmann::json::object(), const std::string& label = "main") {
    auto reply = page(app, label).call(command, std::move(args));
    EXPECT_TRUE(reply.has_value()) << command << " got no answer";
    return reply.value_or(Reply{false, "\"no answer\""});
  }

  TempFolder root{"murmurscope-plugins"};
  test_support::XdgEnvironment xdg{root.path()};
  ::murmurscope::test_support::HeadlessApp headless;
};

// The value of a resolved reply; fails the test for a rejection.
inline nlohmann::json resolved(const Reply& reply) {
  EXPECT_TRUE(reply.ok) << "rejected: " << reply.json;
  return nlohmann::json::parse(reply.json);
}

// The text of a rejected reply; fails the test for a resolution.
inline std::string rejected(const Reply& reply) {
  EXPECT_FALSE(reply.ok) << "resolved: " << reply.json;
  auto value = nlohmann::json::parse(reply.json);
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The reply text of a rejection with `text`.
inline std::string rejected_text_of(std::string_view text) { return nlohmann::json(text).dump(); }

}  // namespace murmurscope::test_support

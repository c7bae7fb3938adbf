// Hands the generated context to the shell: the parts the shell's builder reads, with the
// authority and the embedded files moved into shared, read-only ownership and the generated
// default window icon. The one conversion the program's and the library's entries both use.
// Called once, on the thread that built the context or on the main thread after it was joined.
#pragma once

#include <memory>
#include <utility>

#include "config/generated_context.h"
#include "shell/core/app/context.h"

namespace murmurscope::config {

inline shell::Context to_shell_context(GeneratedContext context) {
  shell::Context out;
  AppConfig& config = context.data.config;
  out.product_name = std::move(config.product_name);
  out.version = std::move(config.version);
  out.identifier = std::move(config.identifier);
  out.windows = std::move(config.app.windows);
  out.plugin_settings =
      config.plugins.is_object() ? std::move(config.plugins) : nlohmann::json::object();
  out.authority =
      std::make_shared<const shell::RuntimeAuthority>(std::move(context.data.authority));
  out.assets = std::make_shared<const shell::EmbeddedFiles>(std::move(context.assets));
  RgbaImage& icon = context.data.default_window_icon;
  out.default_window_icon = shell::Image{std::move(icon.rgba), icon.width, icon.height};
  out.pages.settings_json = context.data.page_settings.dump();
  out.pages.content_security_policy = config.app.security.csp.value_or("");
  return out;
}

}  // namespace murmurscope::config

// Hands the generated context to the shell: the parts the shell's builder reads, with the
// authority and the embedded files moved into shared, read-only ownership. Called once, on the
// main thread, after the context thread has been joined.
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
  out.plugin_settings = std::move(config.plugins);
  out.authority = std::make_shared<const shell::RuntimeAuthority>(std::move(context.data.authority));
  out.assets = std::make_shared<const shell::EmbeddedFiles>(std::move(context.assets));
  return out;
}

}  // namespace murmurscope::config

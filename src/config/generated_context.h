// The generated application context: the one value the shell is built from (configuration,
// package information, icons, runtime authority and the embedded interface files).
// build_generated_context runs once, on the context thread, and touches no shared state; the
// finished value is moved to the main thread.
//
// Failure: a malformed permission identifier, development address or version text is returned
// as a ContextError (not thrown). The context thread reports it as its fatal error: one line on
// standard error and exit code 101.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/identity.h"
#include "config/settings.h"
#include "config/window_icon.h"
#include "shell/core/assets/embedded_files.h"
#include "shell/core/authority/authority.h"

namespace murmurscope::config {

struct ContextError {
  enum class Kind { kPermissionIdentifier, kInvalidDevelopmentUrl, kInvalidVersion };
  Kind kind;
  std::string detail;

  std::string display() const;  // "invalid permission identifier: …" and the like
  std::string debug() const;
};

// Everything of the context but the embedded files; comparable, so two builds can be checked
// for equality.
struct ContextData {
  AppConfig config;
  PackageInfo package_info;
  std::optional<RgbaImage> app_icon;  // none
  RgbaImage default_window_icon;
  std::optional<RgbaImage> tray_icon;  // none
  BridgePattern pattern = BridgePattern::kPlain;
  shell::RuntimeAuthority authority;
  std::vector<std::string> plugin_global_scripts;  // none
  // The interface's addresses and keys, told to every page when it loads.
  nlohmann::ordered_json page_settings = nlohmann::ordered_json::object();
  bool operator==(const ContextData&) const = default;
};

struct GeneratedContext {
  ContextData data;
  shell::EmbeddedFiles assets;
};

// The texts the context parses, and the settings it draws hosts and keys from. compiled_in()
// gives the program's own; tests vary them.
struct ContextInputs {
  std::string version = std::string(kVersion);
  std::string development_url = std::string(kDevelopmentUrl);
  std::vector<std::string> permissions;  // capability entries in order
  Settings settings;

  static ContextInputs compiled_in();
};

// Builds the parts in order: identity, declared windows, capability, the rest of the security,
// build, bundle and plugin sections, package information, plugin permission definitions,
// resolved tables, runtime authority, then the context.
std::expected<ContextData, ContextError> build_context_data(const ContextInputs& inputs);

std::expected<GeneratedContext, ContextError> build_generated_context(shell::EmbeddedFiles assets);
std::expected<GeneratedContext, ContextError> build_generated_context(shell::EmbeddedFiles assets,
                                                                      const ContextInputs& inputs);

}  // namespace murmurscope::config

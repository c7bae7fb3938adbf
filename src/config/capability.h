// The security section's one capability: the windows it covers and its 64 permission entries,
// and the parser of permission identifiers. Pure; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "shell/core/authority/authority.h"

namespace murmurscope::config {

// "fs:allow-read-file", "core:window:allow-set-size", "core:default".
struct PermissionIdentifier {
  std::string text;    // as written
  std::string prefix;  // "fs", "core:window", "core"
  std::string name;    // "allow-read-file", "allow-set-size", "default"

  // Each part is lower-case ASCII letters, digits and "-", neither starting nor ending with "-";
  // at most 116 characters in all.
  static std::expected<PermissionIdentifier, std::string> parse(std::string_view text);
  bool operator==(const PermissionIdentifier&) const = default;
};

struct PermissionEntry {
  PermissionIdentifier identifier;
  std::optional<shell::Scope> scope;  // only entry 62 ("http:default") carries one
  bool operator==(const PermissionEntry&) const = default;
};

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> remote_urls;  // none: only the application's own pages
  bool local = true;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::vector<std::string>> platforms;  // none: every platform
  std::vector<PermissionEntry> permissions;
  bool operator==(const Capability&) const = default;
};

inline constexpr std::string_view kCapabilityIdentifier = "lumivex:default";
inline constexpr std::string_view kCapabilityDescription =
    "Capabilities required for Lumivex to function correctly.";

// The capability's windows in the order written.
std::vector<std::string> capability_windows();

// The 64 permission identifiers in capability order (unparsed).
std::vector<std::string> capability_permission_texts();

// The `url` objects of the HTTP scope (entry 62), built from the settings' hosts: the object
// store's and the web domain's, each with any subdomain. The development server's address is not
// part of the program's scope.
std::vector<nlohmann::json> http_scope_urls(const Settings& settings);

// Builds the capability from permission texts (normally capability_permission_texts()); the
// entry "http:default" receives the HTTP scope. A malformed identifier is an error naming it.
std::expected<Capability, std::string> build_capability(const std::vector<std::string>& permissions,
                                                        const Settings& settings);

}  // namespace murmurscope::config

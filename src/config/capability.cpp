/*
 * Describes the one capability and builds it. The windows and permission texts are fixed lists;
 * build_capability parses each text it is given, stores it as an entry in the same order and stops
 * at the first malformed one. The entry "http:default" also gets URL patterns made from the
 * settings' hosts. Places in the permission list matter beyond this code, because the grant table
 * in command_grants.cpp refers to entries by number.
 */
#include "config/capability.h"

#include <fmt/format.h>

namespace murmurscope::config {
namespace {

constexpr std::size_t kMaxIdentifierLength = 116;

// Checks one piece between colons. The empty test comes first because front() and back() need at
// least one character. A double hyphen inside, as in "a--b", passes; upper-case letters and bytes
// outside ASCII do not.
bool valid_part(std::string_view part) {
  if (part.empty() || part.front() == '-' || part.back() == '-') return false;
  for (char c : part) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::expected<PermissionIdentifier, std::string> PermissionIdentifier::parse(
    std::string_view text) {
  auto bad = [&](std::string_view why) {
    return std::unexpected(fmt::format("invalid permission identifier \"{}\": {}", text, why));
  };
  // A text of exactly 116 still passes; the count is in bytes and includes the colons.
  if (text.size() > kMaxIdentifierLength) return bad("too long");
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  // Splits at each colon and keeps empty pieces, so "fs:" gives "fs" and "" and then fails in
  // valid_part, as an empty text does. The last piece has no colon after it: substr(0, npos) takes
  // all that is left, and the loop ends.
  while (true) {
    std::size_t colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  for (auto part : parts)
    if (!valid_part(part))
      return bad("each part must be lower-case letters, digits and inner \"-\"");
  PermissionIdentifier id;
  id.text = std::string(text);
  // Two parts are used as they stand, so "core:default" has the prefix "core" and the name
  // "default".
  if (parts.size() == 2) {
    id.prefix = std::string(parts[0]);
    id.name = std::string(parts[1]);
  } else if (parts.size() == 3 && parts[0] == "core") {
    // The first two parts together are the prefix: "core:window:allow-close" gives "core:window"
    // and "allow-close". Three parts with another start, such as "fs:a:b", are refused below.
    id.prefix = fmt::format("core:{}", parts[1]);
    id.name = std::string(parts[2]);
  } else {
    return bad("expected \"plugin:permission\" or \"core:plugin:permission\"");
  }
  return id;
}

std::vector<std::string> capability_windows() {
  return {"main",     "meeting-detected", "update-manager", "integrations",
          "feedback", "search",           "tray-coachmark"};
}

// The trailing numbers are 1-based places in the list. A new text belongs at the end: one put in
// the middle moves all later ones, and the numbers in kRows would then point to their neighbours.
std::vector<std::string> capability_permission_texts() {
  return {
      "core:app:allow-default-window-icon",               // 1
      "core:app:default",                                 // 2
      "core:default",                                     // 3
      "core:event:default",                               // 4
      "core:menu:default",                                // 5
      "core:path:default",                                // 6
      "core:resources:default",                           // 7
      "core:tray:default",                                // 8
      "core:webview:allow-create-webview-window",         // 9
      "core:window:allow-close",                          // 10
      "core:window:allow-set-fullscreen",                 // 11
      "core:window:allow-minimize",                       // 12
      "core:window:allow-maximize",                       // 13
      "core:window:allow-toggle-maximize",                // 14
      "core:window:allow-create",                         // 15
      "core:window:allow-center",                         // 16
      "core:window:allow-destroy",                        // 17
      "core:window:default",                              // 18
      "core:window:allow-start-dragging",                 // 19
      "core:window:allow-hide",                           // 20
      "core:window:allow-set-size",                       // 21
      "core:window:allow-show",                           // 22
      "core:window:allow-set-position",                   // 23
      "core:window:allow-set-effects",                    // 24
      "core:window:allow-set-always-on-top",              // 25
      "core:window:allow-set-minimizable",                // 26
      "core:window:allow-set-maximizable",                // 27
      "core:window:allow-set-closable",                   // 28
      "core:window:allow-set-shadow",                     // 29
      "core:window:allow-set-decorations",                // 30
      "core:window:allow-set-visible-on-all-workspaces",  // 31
      "core:window:allow-set-title-bar-style",            // 32
      "core:window:allow-set-resizable",                  // 33
      "core:window:allow-set-ignore-cursor-events",       // 34
      "core:window:allow-set-size-constraints",           // 35
      "core:window:allow-set-content-protected",          // 36
      "autostart:default",                                // 37
      "deep-link:default",                                // 38
      "dialog:allow-ask",                                 // 39
      "dialog:allow-confirm",                             // 40
      "global-shortcut:allow-register",                   // 41
      "fs:allow-applocaldata-write-recursive",            // 42
      "fs:allow-applocaldata-write",                      // 43
      "fs:allow-read-text-file",                          // 44
      "fs:allow-resource-read-recursive",                 // 45
      "fs:default",                                       // 46
      "fs:scope-applocaldata-index",                      // 47
      "notification:allow-register-action-types",         // 48
      "notification:default",                             // 49
      "opener:default",                                   // 50
      "opener:allow-default-urls",                        // 51
      "opener:allow-open-path",                           // 52
      "shell:allow-open",                                 // 53
      "shell:default",                                    // 54
      "store:default",                                    // 55
      "dialog:allow-message",                             // 56
      "core:window:allow-set-focus",                      // 57
      "clipboard-manager:allow-write-text",               // 58
      "clipboard-manager:allow-read-text",                // 59
      "clipboard-manager:allow-write-html",               // 60
      "log:default",                                      // 61
      "http:default",                                     // 62, with the HTTP scope
      "core:window:allow-unminimize",                     // 63
      "clipboard-manager:allow-read-image",               // 64
  };
}

std::vector<nlohmann::json> http_scope_urls(const Settings& settings) {
  return {
      {{"url", fmt::format("https://*.{}/*", settings.object_store_host)}},
      {{"url", fmt::format("https://*.{}/*", settings.web_domain)}},
  };
}

// Duplicates in `permissions` are kept, and an empty list gives a capability without permissions.
// Fields not set here, such as remote_urls and platforms, keep their empty defaults. On an error
// the half-built capability is dropped.
std::expected<Capability, std::string> build_capability(const std::vector<std::string>& permissions,
                                                        const Settings& settings) {
  Capability capability;
  capability.identifier = std::string(kCapabilityIdentifier);
  capability.description = std::string(kCapabilityDescription);
  capability.local = true;
  capability.windows = capability_windows();
  for (const auto& text : permissions) {
    auto id = PermissionIdentifier::parse(text);
    if (!id) return std::unexpected(id.error());
    // *id is moved from here, so the test below has to read the text from the entry.
    PermissionEntry entry{std::move(*id), std::nullopt};
    if (entry.identifier.text == "http:default")
      entry.scope = shell::Scope{http_scope_urls(settings), {}};
    capability.permissions.push_back(std::move(entry));
  }
  return capability;
}

}  // namespace murmurscope::config

// The runtime authority: decides whether a page may call a plugin command, and with which
// scopes. It holds the resolved grant tables (built once, then read-only), so any thread may call
// authorize() concurrently. The scope matchers that plugins apply to the returned scopes live in
// url_scope.h and path_scope.h.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace murmurscope::shell {

// Where a call may come from: the application's own embedded pages, or a remote page whose
// address matches `url_pattern` (a UrlPattern text, see url_scope.h).
struct ExecutionContext {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::string url_pattern;  // only for kRemote

  static ExecutionContext local() { return {}; }
  static ExecutionContext remote(std::string pattern) {
    return {Kind::kRemote, std::move(pattern)};
  }
  bool operator==(const ExecutionContext&) const = default;
};

// One grant of a command to a set of windows.
struct CommandGrant {
  std::optional<std::uint64_t> scope_id;  // names an entry of ResolvedTables::command_scopes
  std::vector<std::string> windows;       // glob patterns on the calling window's label
  std::vector<std::string> webviews;      // glob patterns on the calling webview's label
  ExecutionContext context;
  bool operator==(const CommandGrant&) const = default;
};

// Command key ("plugin:window|set_size") to its grants, in ascending byte order of the key.
using CommandGrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// A list of allowed and of denied objects; each object is a JSON object such as {"url": "…"} or
// {"path": "…"} that the owning plugin interprets.
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
  bool operator==(const Scope&) const = default;
};

using CommandScopes = std::map<std::uint64_t, Scope>;
using GlobalScopes = std::map<std::string, Scope, std::less<>>;  // plugin name → scope

struct ResolvedTables {
  CommandGrantTable allowed;
  CommandGrantTable denied;
  CommandScopes command_scopes;
  GlobalScopes global_scopes;
  bool operator==(const ResolvedTables&) const = default;
};

// A plugin's own permission definitions: what each permission allows, what each set holds.
// Kept with the authority so that the grant tables can be traced back to them.
struct PermissionDefinition {
  std::string name;  // without the plugin prefix: "allow-set-size", "scope-applocaldata"
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<Scope> scope;
  bool operator==(const PermissionDefinition&) const = default;
};

struct PermissionSet {
  std::string name;                      // without the plugin prefix
  std::vector<std::string> permissions;  // member names, either permissions or other sets
  bool operator==(const PermissionSet&) const = default;
};

struct PluginPermissions {
  std::string prefix;  // permission prefix: "core:window", "fs", "http"
  std::vector<PermissionDefinition> permissions;
  std::vector<PermissionSet> sets;
  std::vector<std::string> default_set;  // members of "<prefix>:default"
  bool operator==(const PluginPermissions&) const = default;
};

using PluginPermissionTable = std::map<std::string, PluginPermissions, std::less<>>;

// What a granted call runs with.
struct ResolvedAccess {
  std::optional<Scope> command_scope;  // the scope named by the matching grant, if any
  std::optional<Scope> global_scope;   // the global scope of the command's plugin, if any
  bool operator==(const ResolvedAccess&) const = default;
};

class RuntimeAuthority {
 public:
  RuntimeAuthority() = default;
  RuntimeAuthority(PluginPermissionTable plugins, ResolvedTables tables);

  // A call is allowed when `command_key` has a grant whose window pattern matches
  // `window_label` and whose execution context fits the caller, and no denial matches. A local
  // grant fits only a call from one of the application's own pages; a remote grant fits only a
  // remote page whose address (`page_url`) matches the grant's pattern. Otherwise the error is
  // "Command {key} not allowed by ACL".
  std::expected<ResolvedAccess, std::string> authorize(std::string_view command_key,
                                                       std::string_view window_label,
                                                       bool from_local_page,
                                                       std::string_view page_url = {}) const;

  const ResolvedTables& tables() const { return tables_; }
  const PluginPermissionTable& plugins() const { return plugins_; }
  const Scope* global_scope(std::string_view plugin) const;
  const Scope* command_scope(std::uint64_t id) const;

  bool operator==(const RuntimeAuthority&) const = default;

 private:
  PluginPermissionTable plugins_;
  ResolvedTables tables_;
};

// "plugin:fs|read_file" → "fs"; empty when the key does not have that form.
std::string_view plugin_of_command_key(std::string_view command_key);

// Glob match of a label: "*" any run of characters, "?" any one character; nothing else special.
bool label_glob_matches(std::string_view pattern, std::string_view label);

}  // namespace murmurscope::shell

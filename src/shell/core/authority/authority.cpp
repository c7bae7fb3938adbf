/*
 * Decides whether a window's page may run a command, and with which scopes. authorize() looks the
 * command up in the resolved tables, first among the denied grants and then among the allowed
 * ones, and grant_fits tells whether a grant applies to this window and page. The scopes of all
 * fitting allowed grants are merged, and the global scope of the command's plugin is added.
 */
#include "shell/core/authority/authority.h"

#include <fmt/format.h>

#include "shell/core/authority/url_scope.h"
#include "shell/core/authority/wildcard.h"

namespace murmurscope::shell {
namespace {

bool grant_fits(const CommandGrant& grant, std::string_view window_label, bool from_local_page,
                std::string_view page_url) {
  // Each window has one webview, labelled like the window, so webview patterns are matched
  // against the same label.
  bool label_ok = false;
  for (const auto& pattern : grant.windows)
    if (label_glob_matches(pattern, window_label)) label_ok = true;
  for (const auto& pattern : grant.webviews)
    if (label_glob_matches(pattern, window_label)) label_ok = true;
  if (!label_ok) return false;

  // A local grant fits only local pages, and the other kind only pages with a known address that
  // matches its pattern. A pattern that does not parse fits nothing.
  if (grant.context.kind == ExecutionContext::Kind::kLocal) return from_local_page;
  if (from_local_page || page_url.empty()) return false;
  auto pattern = UrlPattern::parse(grant.context.url_pattern);
  return pattern && pattern->matches(page_url);
}

// An unset target means that no grant has brought a scope yet. Later scopes are appended to both
// lists, without removing duplicates.
void merge_into(std::optional<Scope>& target, const Scope& scope) {
  if (!target) {
    target = scope;
    return;
  }
  target->allow.insert(target->allow.end(), scope.allow.begin(), scope.allow.end());
  target->deny.insert(target->deny.end(), scope.deny.begin(), scope.deny.end());
}

}  // namespace

// "plugin:fs|read" gives "fs". A key without the prefix, without a bar or with nothing before the
// bar gives an empty name.
std::string_view plugin_of_command_key(std::string_view command_key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!command_key.starts_with(kPrefix)) return {};
  std::string_view rest = command_key.substr(kPrefix.size());
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0) return {};
  return rest.substr(0, bar);
}

bool label_glob_matches(std::string_view pattern, std::string_view label) {
  return wildcard_match(pattern, label);
}

RuntimeAuthority::RuntimeAuthority(PluginPermissionTable plugins, ResolvedTables tables)
    : plugins_(std::move(plugins)), tables_(std::move(tables)) {}

const Scope* RuntimeAuthority::global_scope(std::string_view plugin) const {
  auto it = tables_.global_scopes.find(plugin);
  return it == tables_.global_scopes.end() ? nullptr : &it->second;
}

const Scope* RuntimeAuthority::command_scope(std::uint64_t id) const {
  auto it = tables_.command_scopes.find(id);
  return it == tables_.command_scopes.end() ? nullptr : &it->second;
}

std::expected<ResolvedAccess, std::string> RuntimeAuthority::authorize(
    std::string_view command_key, std::string_view window_label, bool from_local_page,
    std::string_view page_url) const {
  // One message serves all refusals, so the caller cannot tell a denied command from an unknown
  // one.
  auto refuse = [&] {
    return std::unexpected(fmt::format("Command {} not allowed by ACL", command_key));
  };
  // Denials come first: a single fitting one refuses the command, whatever the allowed grants say.
  if (auto denied = tables_.denied.find(command_key); denied != tables_.denied.end()) {
    for (const auto& grant : denied->second)
      if (grant_fits(grant, window_label, from_local_page, page_url)) return refuse();
  }
  auto allowed = tables_.allowed.find(command_key);
  if (allowed == tables_.allowed.end()) return refuse();

  // Needed apart from access, because a fitting grant without a scope allows the command and
  // leaves access empty.
  bool any = false;
  ResolvedAccess access;
  for (const auto& grant : allowed->second) {
    if (!grant_fits(grant, window_label, from_local_page, page_url)) continue;
    any = true;
    if (grant.scope_id) {
      // A grant that names a missing scope must not widen anything: it is refused as a whole.
      const Scope* scope = command_scope(*grant.scope_id);
      if (!scope) return refuse();
      merge_into(access.command_scope, *scope);
    }
  }
  if (!any) return refuse();
  if (const Scope* global = global_scope(plugin_of_command_key(command_key))) {
    access.global_scope = *global;
  }
  return access;
}

}  // namespace murmurscope::shell

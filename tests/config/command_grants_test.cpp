/*
 * Checks the table that says which commands a window may call. Its counts are pinned first, then
 * the same table is worked out a second way, by expanding the capability's permissions through the
 * plugins' definitions, and the two must be equal. The last tests build a RuntimeAuthority from
 * the definitions and the resolved tables and ask it for decisions: granted or refused by command,
 * window label and origin, and the scopes handed back with a grant. Changing a permission can
 * therefore mean changing several numbers here together.
 */
#include "config/command_grants.h"

#include <algorithm>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "config/capability.h"
#include "config/permission_definitions.h"
#include "shell/core/authority/url_scope.h"

namespace murmurscope::config {
namespace {

using shell::CommandGrant;
using shell::ResolvedTables;
using shell::RuntimeAuthority;

// "plugin:fs|read_file" → "fs".
std::string prefix_of(std::string_view key) {
  return std::string(shell::plugin_of_command_key(key));
}

shell::RuntimeAuthority authority() {
  return RuntimeAuthority(plugin_permission_definitions(), resolved_tables(Settings::defaults()));
}

TEST(CommandGrantsTest, TableTotals) {
  auto tables = resolved_tables(Settings::defaults());
  std::size_t grants = 0, scoped = 0;
  // Every grant is local, names no webviews and carries the same window patterns, so two grants
  // for one command can differ in nothing but the scope id.
  for (const auto& [key, list] : tables.allowed) {
    grants += list.size();
    for (const auto& g : list) {
      scoped += g.scope_id.has_value();
      EXPECT_EQ(g.context, shell::ExecutionContext::local()) << key;
      EXPECT_TRUE(g.webviews.empty()) << key;
      EXPECT_EQ(g.windows,
                std::vector<std::string>(kGrantWindowPatterns.begin(), kGrantWindowPatterns.end()))
          << key;
    }
  }
  // These totals are the sums of the per-plugin counts in the next test: 197 commands and 300
  // grants. A new grant has to be added in both places.
  EXPECT_EQ(tables.allowed.size(), 197u);
  EXPECT_EQ(grants, 300u);
  EXPECT_EQ(scoped, 4u);
  EXPECT_TRUE(tables.denied.empty());
  // derive() sorts the window list before comparing, so equality with the reviewed table needs the
  // patterns in sorted order.
  EXPECT_TRUE(std::is_sorted(kGrantWindowPatterns.begin(), kGrantWindowPatterns.end()));

  auto rows = command_grant_rows();
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
}

TEST(CommandGrantsTest, CountsByPlugin) {
  // (commands, grants) for every key prefix.
  const std::map<std::string, std::pair<int, int>> expected = {
      {"app", {9, 17}},
      {"event", {4, 8}},
      {"image", {5, 5}},
      {"menu", {22, 44}},
      {"path", {8, 16}},
      {"resources", {1, 2}},
      {"tray", {12, 24}},
      {"webview", {5, 5}},
      {"window", {56, 84}},
      {"autostart", {3, 3}},
      {"deep-link", {1, 1}},
      {"dialog", {3, 3}},
      {"global-shortcut", {1, 1}},
      {"fs", {24, 42}},
      {"notification", {16, 17}},
      {"opener", {3, 3}},
      {"shell", {1, 2}},
      {"store", {14, 14}},
      {"clipboard-manager", {4, 4}},
      {"log", {1, 1}},
      {"http", {4, 4}},
  };
  std::map<std::string, std::pair<int, int>> actual;
  for (const auto& [key, list] : resolved_tables(Settings::defaults()).allowed) {
    auto& [commands, grants] = actual[prefix_of(key)];
    ++commands;
    grants += static_cast<int>(list.size());
  }
  EXPECT_EQ(actual, expected);

  // The ×2 / ×3 commands the table singles out.
  const std::pair<const char*, std::size_t> multiples[] = {
      {"plugin:app|default_window_icon", 1},
      {"plugin:app|version", 2},
      {"plugin:fs|mkdir", 3},
      {"plugin:fs|read_text_file", 3},
      {"plugin:fs|read_dir", 2},
      {"plugin:fs|stat", 1},
      {"plugin:notification|register_action_types", 2},
      {"plugin:shell|open", 2},
      {"plugin:window|set_size", 1},
      {"plugin:window|is_visible", 2},
      {"plugin:webview|create_webview_window", 1},
  };
  auto tables = resolved_tables(Settings::defaults());
  for (const auto& [key, count] : multiples) {
    ASSERT_TRUE(tables.allowed.contains(key)) << key;
    EXPECT_EQ(tables.allowed.at(key).size(), count) << key;
  }
}

// Resolves the capability through the plugins' definitions (the rule the reviewed table was
// formed by) and checks that it gives exactly the reviewed tables.
ResolvedTables derive(const Capability& capability, const shell::PluginPermissionTable& plugins) {
  ResolvedTables out;
  std::vector<std::string> windows = capability.windows;
  std::sort(windows.begin(), windows.end());
  // Ids start at 1 and follow the order in which commands are reached, so reordering the
  // capability's entries can change them.
  std::uint64_t next_scope = 1;

  using Reached = std::pair<std::string, const shell::PermissionDefinition*>;
  // A std::function so that the lambda can call itself. It returns nothing, which the ASSERT macro
  // inside needs, and collects its results in the vector passed in; the pointers there refer into
  // the plugin table, which outlives them.
  std::function<void(const std::string&, const std::string&, std::vector<Reached>&)> expand =
      [&](const std::string& prefix, const std::string& name, std::vector<Reached>& reached) {
        const auto& plugin = plugins.at(prefix);
        // A member with a colon names a permission in full, possibly of another plugin; one
        // without belongs to the plugin being expanded.
        auto member = [&](const std::string& m) {
          if (m.find(':') != std::string::npos) {
            auto id = PermissionIdentifier::parse(m);
            ASSERT_TRUE(id.has_value()) << m;
            expand(id->prefix, id->name, reached);
          } else {
            expand(prefix, m, reached);
          }
        };
        // The name is looked up as the default set, then as a set, then as a single permission.
        // Sets expand recursively, permissions end the recursion, and a name found nowhere fails
        // the test.
        if (name == "default") {
          for (const auto& m : plugin.default_set) member(m);
          return;
        }
        for (const auto& set : plugin.sets)
          if (set.name == name) {
            for (const auto& m : set.permissions) member(m);
            return;
          }
        for (const auto& p : plugin.permissions)
          if (p.name == name) {
            reached.emplace_back(prefix, &p);
            return;
          }
        ADD_FAILURE() << "unknown permission " << prefix << ":" << name;
      };

  for (const auto& entry : capability.permissions) {
    std::vector<Reached> reached;
    expand(entry.identifier.prefix, entry.identifier.name, reached);
    // Nothing is deduplicated: a command named by two reached permissions gets two grants, which
    // is how the ×2 and ×3 counts arise.
    for (const auto& [prefix, permission] : reached) {
      // Command keys drop the five characters of "core:", so "core:window" and set_size give
      // "plugin:window|set_size".
      std::string key_prefix = prefix.starts_with("core:") ? prefix.substr(5) : prefix;
      for (const auto& command : permission->commands_allow) {
        CommandGrant grant{std::nullopt, windows, {}, shell::ExecutionContext::local()};
        // A scope on the entry is stored once for each command it reaches, under a fresh id. An
        // entry reaching four commands uses up ids 1 to 4 if none came before.
        if (entry.scope) {
          grant.scope_id = next_scope;
          out.command_scopes[next_scope++] = *entry.scope;
        }
        out.allowed["plugin:" + key_prefix + "|" + command].push_back(grant);
      }
      // A permission with a scope but no commands widens the scope of the whole plugin. It is
      // stored under the full prefix, "core:" included, unlike the command keys.
      if (permission->commands_allow.empty() && permission->scope) {
        auto& global = out.global_scopes[prefix];
        global.allow.insert(global.allow.end(), permission->scope->allow.begin(),
                            permission->scope->allow.end());
      }
    }
  }
  return out;
}

TEST(CommandGrantsTest, ReviewedTableFollowsFromTheCapability) {
  Settings settings = Settings::defaults();
  auto capability = build_capability(capability_permission_texts(), settings);
  ASSERT_TRUE(capability.has_value()) << capability.error();
  EXPECT_EQ(capability->permissions.size(), 64u);
  auto derived = derive(*capability, plugin_permission_definitions());
  auto reviewed = resolved_tables(settings);
  // Grant lists are compared element by element, so their order in the reviewed table must follow
  // the order of the capability's entries as well.
  EXPECT_EQ(derived.allowed, reviewed.allowed);
  EXPECT_EQ(derived.command_scopes, reviewed.command_scopes);
  EXPECT_EQ(derived.global_scopes, reviewed.global_scopes);

  // Each row's entries are the capability entries that reach the command.
  for (const auto& row : command_grant_rows()) {
    // Entries are numbered from 1, so the valid range is 1 to 64, the number of permissions
    // checked above.
    for (std::uint8_t i = 0; i < row.grant_count; ++i) {
      ASSERT_GE(row.entries[i], 1);
      ASSERT_LE(row.entries[i], 64);
    }
  }
}

TEST(CommandGrantsTest, AccessDecisions) {
  auto acl = authority();
  const std::vector<std::string> labels = {"main",          "meeting-detected", "update-manager",
                                           "integrations",  "feedback",         "search",
                                           "tray-coachmark"};
  // Expected answer for a listed window. The last key differs from a granted one by a trailing
  // space, so keys must match exactly.
  const std::pair<const char*, bool> keys[] = {
      {"plugin:fs|read_text_file", true},
      {"plugin:store|load", true},
      {"plugin:http|fetch", true},
      {"plugin:window|set_size", true},
      {"plugin:fs|remove", true},
      {"plugin:opener|open_path", true},
      {"plugin:opener|open_url", true},
      {"plugin:event|listen", true},
      {"plugin:webview|create_webview_window", true},
      {"plugin:window|set_title", false},
      {"plugin:window|set_min_size", false},
      {"plugin:shell|execute", false},
      {"plugin:shell|spawn", false},
      {"plugin:updater|check", false},
      {"plugin:updater|download_and_install", false},
      {"plugin:os|platform", false},
      {"plugin:os|version", false},
      {"start_audio_capture", false},
      {"plugin:fs|read_text_file ", false},
  };
  for (const auto& [key, granted] : keys) {
    for (const auto& label : labels) {
      EXPECT_EQ(acl.authorize(key, label, true).has_value(), granted) << key << " in " << label;
    }
    // Near misses: a longer name, another case, and pattern text used as a label. None may match,
    // and the refusal names the command but not the window.
    for (const char* stranger : {"other", "", "main2", "Main", "search*"}) {
      auto access = acl.authorize(key, stranger, true);
      ASSERT_FALSE(access.has_value()) << key << " in " << stranger;
      EXPECT_EQ(access.error(), std::string("Command ") + key + " not allowed by ACL");
    }
    // The third argument says whether the caller is a local page. The grants are all local, so a
    // remote address is refused even in "main".
    EXPECT_FALSE(acl.authorize(key, "main", false, "https://app.murmurscope.com/").has_value())
        << key << " from a remote page";
  }
  // The four windows the configuration does not declare have the same grants as "main".
  for (const auto& [key, grants] : acl.tables().allowed) {
    EXPECT_FALSE(key.starts_with("plugin:updater|") || key.starts_with("plugin:os|")) << key;
    for (const auto& label : labels)
      EXPECT_TRUE(acl.authorize(key, label, true).has_value()) << key << " in " << label;
    EXPECT_FALSE(acl.authorize(key, "other", true).has_value()) << key;
  }
}

TEST(CommandGrantsTest, ScopesThatComeWithAGrant) {
  Settings settings = Settings::defaults();
  settings.web_domain = "web.example";
  settings.object_store_host = "objects.example";
  auto acl = RuntimeAuthority(plugin_permission_definitions(), resolved_tables(settings));

  auto fetch = acl.authorize("plugin:http|fetch", "search", true);
  ASSERT_TRUE(fetch.has_value());
  ASSERT_TRUE(fetch->command_scope.has_value());
  auto urls = shell::UrlScope::from_scope(*fetch->command_scope);
  ASSERT_TRUE(urls.has_value()) << urls.error();
  // Subdomains of both hosts pass over https. The refused ones fail on another host, on the domain
  // standing in the path instead of the host, and on plain http.
  EXPECT_TRUE(urls->allows("https://bucket.objects.example/upload/1?sig=x"));
  EXPECT_TRUE(urls->allows("https://app.web.example/api/v1/me"));
  EXPECT_FALSE(urls->allows("http://localhost:3000/dev"));
  EXPECT_FALSE(urls->allows("https://attacker.example/x.web.example/y"));
  EXPECT_FALSE(urls->allows("http://app.web.example/"));
  EXPECT_EQ(acl.tables().allowed.at("plugin:http|fetch_send").front().scope_id, 4u);

  auto remove = acl.authorize("plugin:fs|remove", "main", true);
  ASSERT_TRUE(remove.has_value());
  // Removal has no scope of its own; its limits come from the scope shared by the plugin's
  // commands, compared in order with the list of paths.
  EXPECT_FALSE(remove->command_scope.has_value());
  ASSERT_TRUE(remove->global_scope.has_value());
  std::vector<std::string> paths;
  for (const auto& object : remove->global_scope->allow) paths.push_back(object.at("path"));
  EXPECT_EQ(paths, fs_global_scope_paths());
  for (const auto& path : paths)
    EXPECT_TRUE(path.starts_with("$APPLOCALDATA") || path.starts_with("$RESOURCE")) << path;

  auto open = acl.authorize("plugin:opener|open_url", "main", true);
  ASSERT_TRUE(open.has_value());
  ASSERT_TRUE(open->global_scope.has_value());
  EXPECT_EQ(open->global_scope->allow.size(), 8u);
}

}  // namespace
}  // namespace murmurscope::config

#include "shell/core/authority/authority.h"

#include <gtest/gtest.h>

namespace murmurscope::shell {
namespace {

CommandGrant grant(std::vector<std::string> windows, std::optional<std::uint64_t> scope = {},
                   ExecutionContext context = ExecutionContext::local()) {
  return CommandGrant{scope, std::move(windows), {}, std::move(context)};
}

Scope url_scope(const char* url) { return Scope{{{{"url", url}}}, {}}; }

RuntimeAuthority make_authority() {
  ResolvedTables t;
  t.allowed["plugin:window|set_size"] = {grant({"main", "search-*"})};
  t.allowed["plugin:http|fetch"] = {grant({"main"}, 1), grant({"main"}, 2)};
  t.allowed["plugin:http|broken"] = {grant({"main"}, 99)};
  t.allowed["plugin:fs|read_file"] = {grant({"main"})};
  t.allowed["plugin:event|emit"] = {
      grant({"*"}, {}, ExecutionContext::remote("https://*.example.com/*"))};
  t.denied["plugin:window|set_size"] = {grant({"search-blocked"})};
  t.command_scopes[1] = url_scope("https://a.example/*");
  t.command_scopes[2] = url_scope("https://b.example/*");
  t.global_scopes["fs"] = Scope{{{{"path", "$APPLOCALDATA/**"}}}, {}};
  return RuntimeAuthority({}, std::move(t));
}

TEST(RuntimeAuthorityTest, Decisions) {
  auto authority = make_authority();
  const std::tuple<const char*, const char*, bool, const char*, bool> cases[] = {
      {"plugin:window|set_size", "main", true, "", true},
      {"plugin:window|set_size", "search-2", true, "", true},
      {"plugin:window|set_size", "search-blocked", true, "", false},  // denial wins
      {"plugin:window|set_size", "other", true, "", false},
      {"plugin:window|set_size", "main", false, "https://x.example.com/", false},  // remote page
      {"plugin:window|set_title", "main", true, "", false},                        // not in table
      {"plugin:http|broken", "main", true, "", false},  // names a scope that does not exist
      {"plugin:event|emit", "main", true, "", false},   // remote-only grant, local caller
      {"plugin:event|emit", "main", false, "https://x.example.com/p", true},
      {"plugin:event|emit", "main", false, "https://example.org/p", false},
      {"plugin:event|emit", "main", false, "", false},
      {"window|set_size", "main", true, "", false},
  };
  for (const auto& [key, label, local, url, expected] : cases) {
    auto access = authority.authorize(key, label, local, url);
    EXPECT_EQ(access.has_value(), expected) << key << " from " << label;
    if (!access) {
      EXPECT_EQ(access.error(), std::string("Command ") + key + " not allowed by ACL");
    }
  }
}

TEST(RuntimeAuthorityTest, CarriesCommandAndGlobalScopes) {
  auto authority = make_authority();
  auto fetch = authority.authorize("plugin:http|fetch", "main", true);
  ASSERT_TRUE(fetch.has_value()) << fetch.error();
  ASSERT_TRUE(fetch->command_scope.has_value());
  EXPECT_EQ(fetch->command_scope->allow.size(), 2u);  // both matching grants' scopes
  EXPECT_FALSE(fetch->global_scope.has_value());

  auto read = authority.authorize("plugin:fs|read_file", "main", true);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->command_scope.has_value());
  ASSERT_TRUE(read->global_scope.has_value());
  EXPECT_EQ(read->global_scope->allow.at(0)["path"], "$APPLOCALDATA/**");
}

TEST(RuntimeAuthorityTest, KeyAndLabelHelpers) {
  EXPECT_EQ(plugin_of_command_key("plugin:clipboard-manager|read_text"), "clipboard-manager");
  EXPECT_EQ(plugin_of_command_key("plugin:|x"), "");
  EXPECT_EQ(plugin_of_command_key("start_audio_capture"), "");
  EXPECT_TRUE(label_glob_matches("*", ""));
  EXPECT_TRUE(label_glob_matches("meeting-*", "meeting-detected"));
  EXPECT_FALSE(label_glob_matches("main", "main2"));
  EXPECT_FALSE(label_glob_matches("mai?", "mai"));
}

}  // namespace
}  // namespace murmurscope::shell

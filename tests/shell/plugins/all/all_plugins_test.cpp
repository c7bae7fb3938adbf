// The fifteen plugins as the program registers them: their order, and every plugin command that
// the program's grants allow reaching a plugin that answers, while the ACL refuses the rest.
#include "shell/plugins/all/all_plugins.h"

#include <set>

#include <gtest/gtest.h>

#include "config/command_grants.h"
#include "shell/core/authority/authority.h"
#include "shell/plugins/support/plugin_app.h"

namespace murmurscope::shell::plugins {
namespace {

using nlohmann::json;

// Checks the assembled plugin set twice: as a bare registration list, and inside a started
// headless app where commands are called by their key. kOrder serves both tests: the first
// compares it with the builder's names, position by position, and the second uses it to pick the
// grant rows that belong to a plugin. Adding, dropping or moving a plugin therefore means editing
// this list, and a first grant for a plugin also changes the prefix set at the end of the second
// test.
const std::vector<std::string_view> kOrder = {"log",
                                              "store",
                                              "global-shortcut",
                                              "http",
                                              "clipboard-manager",
                                              "dialog",
                                              "updater",
                                              "notification",
                                              "shell",
                                              "opener",
                                              "os",
                                              "fs",
                                              "deep-link",
                                              "single-instance",
                                              "autostart"};

PluginOptions options() {
  PluginOptions options;
  options.launch_args = std::vector<std::string>{"/usr/bin/murmurscope"};
  return options;
}

TEST(AllPlugins, RegisteredInTheirOrder) {
  Builder builder;
  for (auto& plugin : all_plugins(options())) builder.plugin(std::move(plugin));
  EXPECT_EQ(builder.plugin_names(), kOrder);
}

TEST(AllPlugins, EveryGrantedCommandReachesAPluginThatAnswers) {
  test_support::PluginApp fixture;
  auto builder = fixture.builder();
  for (auto& plugin : all_plugins(options())) builder.plugin(std::move(plugin));
  auto app = fixture.start(std::move(builder));

  std::set<std::string_view> prefixes;
  for (const auto& row : config::command_grant_rows()) {
    std::string_view prefix = plugin_of_command_key(row.key);
    // A grant row whose prefix is not in kOrder belongs to no plugin and is passed over.
    if (std::find(kOrder.begin(), kOrder.end(), prefix) == kOrder.end()) continue;
    prefixes.insert(prefix);
    const std::string key(row.key);
    // Empty arguments will do: a command may still reject them for its own reasons, as long as the
    // text is none of the three checked below.
    auto reply = fixture.call(app, key, json::object());
    EXPECT_NE(reply.json, test_support::rejected_text_of(shell::command_not_found_text(key)))
        << key;
    EXPECT_NE(reply.json, test_support::rejected_text_of(shell::command_not_allowed_text(key)))
        << key;
    EXPECT_NE(reply.json, test_support::rejected_text_of(shell::dropped_call_text(key))) << key;

    // The same key and arguments must fail for "other", which shows that the grant depends on the
    // caller and not on the command alone.
    auto refused = fixture.call(app, key, json::object(), "other");
    EXPECT_EQ(refused, (Reply{false, json(shell::command_not_allowed_text(key)).dump()})) << key;
  }
  // Guards against a loop that skipped too much. The updater, os and single-instance plugins have
  // no granted command, so a new grant for one of them fails here.
  EXPECT_EQ(prefixes, (std::set<std::string_view>{"autostart", "clipboard-manager", "deep-link",
                                                  "dialog", "fs", "global-shortcut", "http", "log",
                                                  "notification", "opener", "shell", "store"}));
  // The calls above must have been turned down for their empty arguments before a dialog or an
  // outside program was started.
  EXPECT_TRUE(fixture.headless.backend->shown_dialogs().empty());
  EXPECT_TRUE(fixture.headless.backend->recording_opener().calls().empty());

  // Grants go by command, not by plugin: shell and store appear in the set above, yet these keys
  // of theirs are refused. A name no plugin knows gets the same refusal text.
  for (const char* key :
       {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:os|platform",
        "plugin:shell|execute", "plugin:shell|spawn", "plugin:store|unknown"}) {
    EXPECT_EQ(fixture.call(app, key),
              (Reply{false, json(shell::command_not_allowed_text(key)).dump()}))
        << key;
  }
}

}  // namespace
}  // namespace murmurscope::shell::plugins

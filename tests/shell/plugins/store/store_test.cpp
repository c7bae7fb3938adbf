// Store files: one shared instance per name, what opens empty, whole-object atomic saves, and
// the page commands with "session.json" kept from pages.
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/plugins/store/store_plugin.h"
#include "shell/plugins/support/plugin_app.h"

namespace murmurscope::shell::plugins::store {
namespace {

using nlohmann::json;
using test_support::PluginApp;
using test_support::read_text;
using test_support::rejected;
using test_support::resolved;
using test_support::write_text;

// The tests below work at two levels. The first group uses StoreCollection directly on a temporary
// folder and checks opening, sharing, saving and reloading against the files on disk; this helper
// lists a folder in sorted order so that leftover temporary files show up. The second group starts
// an app with the store plugin and reaches the same stores from native code and from page
// commands, where a page first loads a store and then names it by the resource id it got back.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoreFiles, WhatOpensEmptyAndWhatIsRead) {
  test_support::TempFolder folder;
  write_text(folder.path() / "object.json", R"({"token": "abc", "n": 2})");
  write_text(folder.path() / "array.json", R"(["token"])");
  write_text(folder.path() / "number.json", "5");
  write_text(folder.path() / "broken.json", R"({"token": )");
  write_text(folder.path() / "empty.json", "");

  StoreCollection stores(folder.path());
  auto object = stores.open("object.json");
  ASSERT_TRUE(object);
  EXPECT_EQ((*object)->get("token"), json("abc"));
  EXPECT_EQ((*object)->length(), 2u);
  // None of these holds a JSON object: one is missing, two hold other JSON types, one is cut short
  // and one is empty. Each must open without an error, as a store of length 0.
  for (const char* name :
       {"missing.json", "array.json", "number.json", "broken.json", "empty.json"}) {
    auto store = stores.open(name);
    ASSERT_TRUE(store) << name;
    EXPECT_EQ((*store)->length(), 0u) << name;
  }
  // Opening creates nothing and changes nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing.json"));
  EXPECT_EQ(read_text(folder.path() / "array.json"), R"(["token"])");
}

TEST(StoreFiles, EveryOpenOfANameSharesOneStore) {
  test_support::TempFolder folder;
  StoreCollection stores(folder.path());
  auto first = stores.open("updater.json");
  auto second = stores.open("./updater.json");
  ASSERT_TRUE(first && second);
  // `first->get()` is the shared pointer's own get, so this compares addresses;
  // `(*first)->get(key)` is the store's. Both spellings of the name must give the same object.
  EXPECT_EQ(first->get(), second->get());
  (*first)->set("pending_install", json{{"version", "2.4.0"}});
  EXPECT_EQ((*second)->get("pending_install"), (json{{"version", "2.4.0"}}));
  EXPECT_EQ(stores.find("updater.json").get(), first->get());
  // find does not open anything: a name that was not opened gives null.
  EXPECT_EQ(stores.find("other.json"), nullptr);

  // "a/../../b.json" goes one level down and two up, so it ends outside. "." and "./" name the
  // folder itself, not a file.
  for (const char* name : {"", "/etc/passwd", "../outside.json", "a/../../b.json", ".", "./"}) {
    auto refused = stores.open(name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind, StoreError::Kind::kInvalidName) << name;
  }
  // A collection can be built from an error in place of a folder. The error then comes back from
  // open, with the reason added.
  StoreCollection nowhere(std::unexpected(std::string("HOME is not set")));
  EXPECT_EQ(nowhere.open("session.json").error().display(),
            "the store folder cannot be named: HOME is not set");
}

TEST(StoreFiles, SaveWritesTheWholeObjectAtomically) {
  test_support::TempFolder folder;
  auto file = folder.path() / "nested" / "session.json";
  // Written before the open, so the store starts with both keys. That "old" is gone after the save
  // shows that the file is replaced, not merged.
  write_text(file, R"({"old": true, "token": "t0"})");
  StoreCollection stores(folder.path());
  auto store = *stores.open("nested/session.json");
  store->remove("old");
  store->set("token", "t1");
  ASSERT_TRUE(store->save());
  EXPECT_EQ(json::parse(read_text(file)), (json{{"token", "t1"}}));
  EXPECT_EQ(folder_names(file.parent_path()),
            std::vector<std::string>{"session.json"});  // no temporary left
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits. 0600 lets only the owner read and write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // it holds a sign-in token

  // A save that cannot replace the file leaves the old one whole and says so.
  auto blocked = *stores.open("blocked.json");
  // A folder that is not empty now stands where the file should go, so it cannot be replaced by a
  // file. The store was opened before, while the name was still free.
  std::filesystem::create_directories(folder.path() / "blocked.json" / "inside");
  blocked->set("a", 1);
  auto failed = blocked->save();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreError::Kind::kWrite);
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "blocked.json" / "inside"));
  // The failed save must not leave its temporary file behind either.
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"blocked.json", "nested"}));

  // Reload takes what the file holds now.
  write_text(file, R"({"token": "from disk"})");
  ASSERT_TRUE(store->reload());
  EXPECT_EQ(store->get("token"), json("from disk"));
}

TEST(StoreFiles, ConcurrentWritersAndSavesLeaveOneCompleteObject) {
  test_support::TempFolder folder;
  StoreCollection stores(folder.path());
  auto store = *stores.open("race.json");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // Each thread holds its own shared pointer and its own copy of `t`. Keys such as k3_49 are
    // unique, so no thread overwrites another's entry.
    writers.emplace_back([store, t] {
      for (int i = 0; i < 50; ++i) {
        store->set(fmt::format("k{}_{}", t, i), i);
        // Saves from four threads overlap here. A failed ASSERT leaves only this thread's lambda,
        // not the whole test.
        ASSERT_TRUE(store->save());
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // After the joins nothing changes the store any more, so this save and the snapshot below must
  // agree.
  ASSERT_TRUE(store->save());
  auto saved = json::parse(read_text(folder.path() / "race.json"));
  // 4 threads with 50 keys each give 200, so no write was lost.
  EXPECT_EQ(saved.size(), 200u);
  EXPECT_EQ(saved, store->snapshot());
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"race.json"});
}

TEST(StorePlugin, NativeCodeAndPagesShareTheStoresOfTheDataFolder) {
  PluginApp fixture;
  auto builder = fixture.builder();
  builder.plugin(std::make_unique<StorePlugin>());
  auto app = fixture.start(std::move(builder));

  auto native = open_store(app, "updater.json");
  ASSERT_TRUE(native);
  (*native)->set("pending_install", json{{"version", "2.4.0"}});

  // The page gets a number that stands for the store. Asking again with get_store must return the
  // same number, not a second one.
  auto rid = resolved(fixture.call(app, "plugin:store|load", {{"path", "updater.json"}}));
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|get_store", {{"path", "updater.json"}})), rid);
  // The answer is a pair of value and found flag, so a key stored as null can be told from a
  // missing key, which gives null and false.
  EXPECT_EQ(
      resolved(fixture.call(app, "plugin:store|get", {{"rid", rid}, {"key", "pending_install"}})),
      (json{{{"version", "2.4.0"}}, true}));
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|get", {{"rid", rid}, {"key", "none"}})),
            (json{nullptr, false}));
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|set",
                                  {{"rid", rid}, {"key", "seen"}, {"value", {1, 2}}})),
            nullptr);
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|has", {{"rid", rid}, {"key", "seen"}})), true);
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|keys", {{"rid", rid}})),
            (json{"pending_install", "seen"}));
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|length", {{"rid", rid}})), 2);
  // The arrays are spelled out because nlohmann::json reads a braced list of string-first pairs as
  // an object.
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|entries", {{"rid", rid}})),
            json::array({json::array({"pending_install", {{"version", "2.4.0"}}}),
                         json::array({"seen", {1, 2}})}));
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|save", {{"rid", rid}})), nullptr);
  EXPECT_EQ(json::parse(read_text(fixture.app_data() / "updater.json")),
            (json{{"pending_install", {{"version", "2.4.0"}}}, {"seen", {1, 2}}}));
  // Native code sees the page's change without a reload, since both use one store.
  EXPECT_EQ((*native)->get("seen"), (json{1, 2}));
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|delete", {{"rid", rid}, {"key", "seen"}})),
            true);
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|clear", {{"rid", rid}})), nullptr);
  EXPECT_EQ((*native)->length(), 0u);

  // A name that was not loaded gives null, not an error.
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|get_store", {{"path", "other.json"}})),
            nullptr);
  EXPECT_EQ(rejected(fixture.call(app, "plugin:store|get", {{"rid", 999}, {"key", "a"}})),
            "no store is open under the resource id 999");
  EXPECT_EQ(rejected(fixture.call(app, "plugin:store|get", {{"rid", rid}})),
            "invalid args `key` for command `get`: command get missing required key key");
}

TEST(StorePlugin, PagesNeverReachTheSignInTokenFile) {
  PluginApp fixture;
  // The file has to be there before the store is opened, since that is when it is read.
  write_text(fixture.app_data() / "session.json", R"({"token": "secret"})");
  auto builder = fixture.builder();
  builder.plugin(std::make_unique<StorePlugin>());
  auto app = fixture.start(std::move(builder));
  // Opened first on purpose for the checks below: get_store must refuse the name even when native
  // code already has the store open.
  auto session = open_store(app, "session.json");  // native code opens it as usual
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)->get("token"), json("secret"));

  for (const char* command : {"plugin:store|load", "plugin:store|get_store"}) {
    // Three spellings of one file. Comparing the raw text would let the last two through, so the
    // name has to be normalized before it is checked.
    for (const char* path : {"session.json", "./session.json", "sub/../session.json"}) {
      auto reply = fixture.call(app, command, {{"path", path}});
      EXPECT_FALSE(reply.ok) << command << " " << path;
      EXPECT_EQ(reply.json.find("secret"), std::string::npos);
    }
  }
  EXPECT_EQ(rejected(fixture.call(app, "plugin:store|load", {{"path", "session.json"}})),
            "the store file session.json is not open to pages");
  // Leaving the folder gives a different message from naming the reserved file.
  EXPECT_EQ(rejected(fixture.call(app, "plugin:store|load", {{"path", "../config.json"}})),
            "invalid store file name: \"../config.json\"");
}

// A name near a real command (or one the page made up) is never taken for a delete.
TEST(StorePlugin, UnknownCommandsAreRefusedAndLeaveTheDataAlone) {
  PluginApp fixture;
  auto builder = fixture.builder();
  auto owned = std::make_unique<StorePlugin>();
  // Taken before the move, which leaves `owned` empty. The plugin object itself stays at the same
  // address, so the loop can call it directly.
  StorePlugin* plugin = owned.get();
  builder.plugin(std::move(owned));
  auto app = fixture.start(std::move(builder));
  auto rid = resolved(fixture.call(app, "plugin:store|load", {{"path", "notes.json"}}));
  ASSERT_EQ(resolved(fixture.call(app, "plugin:store|set",
                                  {{"rid", rid}, {"key", "kept"}, {"value", "yes"}})),
            nullptr);

  // Near misses of "delete" in case, spacing and wording, plus the empty name.
  for (const char* command : {"remove", "delete_all", "Delete", "unset", "", "delete "}) {
    // Declared before `invoke`, whose resolver writes to it by reference, so it outlives the
    // resolver.
    std::optional<Reply> answer;
    Invoke invoke;
    invoke.command = std::string("plugin:store|") + command;
    // Both arguments are valid, so a command wrongly taken for a delete would really remove
    // "kept".
    invoke.payload = json{{"rid", rid}, {"key", "kept"}};
    invoke.window_label = "main";
    invoke.webview_label = "main";
    invoke.app = app;
    invoke.resolver = Resolver(invoke.command, [&answer](Reply reply) { answer = reply; });
    // False says the plugin does not know the command. It must also leave the resolver alone, so
    // no answer has arrived.
    EXPECT_FALSE(plugin->invoke(command, invoke)) << command;
    EXPECT_FALSE(answer.has_value()) << command;
  }
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|get", {{"rid", rid}, {"key", "kept"}})),
            (json{"yes", true}));
  // Through the router such a name does not even reach the plugin.
  EXPECT_EQ(rejected(fixture.call(app, "plugin:store|remove", {{"rid", rid}, {"key", "kept"}})),
            "Command plugin:store|remove not allowed by ACL");
  // One entry is still there after all the refused commands.
  EXPECT_EQ(resolved(fixture.call(app, "plugin:store|length", {{"rid", rid}})), 1);
}

}  // namespace
}  // namespace murmurscope::shell::plugins::store

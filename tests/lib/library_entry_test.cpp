// The library entry: its greeting command through the whole headless path (page → router →
// handler → page), its builder, its context thread and its exit codes.
#include "lib/library_entry.h"

#include <gtest/gtest.h>

#include "lib/context_thread.h"
#include "lib/greet.h"
#include "lib/library_context.h"
#include "shell/headless/headless_app_fixture.h"

namespace murmurscope::lib {
namespace {

using nlohmann::json;
using shell::InvokePayload;
using shell::Reply;
using test_support::HeadlessApp;
using test_support::json_text;

// Stands in for the URL-opener plugin: same name, answers open_url.
class StandInOpener : public shell::Plugin {
 public:
  explicit StandInOpener(int* setups) : setups_(setups) {}
  std::string_view name() const override { return "opener"; }
  std::expected<void, std::string> setup(const shell::AppHandle&, const json&) override {
    ++*setups_;
    return {};
  }
  bool invoke(std::string_view command, shell::Invoke& invoke) override {
    if (command != "open_url") return false;
    invoke.resolver.resolve(nullptr);
    return true;
  }

 private:
  int* setups_;
};

class LibraryEntryTest : public ::testing::Test {
 protected:
  LibraryEntry entry() {
    LibraryEntry entry;
    entry.backend = fixture.backend;
    entry.runtime = fixture.runtime;
    entry.exit_hooks = fixture.hooks();
    entry.make_opener = [this] { return std::make_unique<StandInOpener>(&opener_setups); };
    return entry;
  }
  shell::AppHandle start(shell::Context context = HeadlessApp::context()) {
    return fixture.start(library_builder(entry()), std::move(context));
  }

  HeadlessApp fixture;
  int opener_setups = 0;
};

TEST_F(LibraryEntryTest, GreetAnswersEveryCallOnceWithTheGreetingOrTheArgumentError) {
  auto app = start();
  auto& page = fixture.open_page(app, "main");
  const std::string missing =
      "invalid args `name` for command `greet`: command greet missing required key name";
  const std::string type = "invalid args `name` for command `greet`: invalid type: ";
  struct Case {
    std::string command;
    InvokePayload payload;
    Reply reply;
  };
  const std::vector<Case> cases = {
      {"greet",
       json{{"name", "Ada"}},
       {true, json_text("Hello, Ada! You've been greeted from C++!")}},
      {"greet", json{{"name", ""}}, {true, json_text("Hello, ! You've been greeted from C++!")}},
      {"greet",
       json{{"name", "\"q\" \\ line\nbreak Zoë 日本"}},
       {true, json_text("Hello, \"q\" \\ line\nbreak Zoë 日本! You've been greeted from C++!")}},
      {"greet",
       json{{"name", "Ada"}, {"extra", 1}},
       {true, json_text("Hello, Ada! You've been greeted from C++!")}},
      {"Greet", json{{"name", "Ada"}}, {false, json_text("Command Greet not found")}},
      {"GREET", json{{"name", "Ada"}}, {false, json_text("Command GREET not found")}},
      {"greeting", json{{"name", "Ada"}}, {false, json_text("Command greeting not found")}},
      {"greet ", json{{"name", "Ada"}}, {false, json_text("Command greet  not found")}},
      {"greet", json::object(), {false, json_text(missing)}},
      {"greet", json{{"Name", "Ada"}}, {false, json_text(missing)}},
      {"greet", json::array({"Ada"}), {false, json_text(missing)}},
      {"greet", json("Ada"), {false, json_text(missing)}},
      {"greet",
       json{{"name", 5}},
       {false, json_text(type + "integer `5`, expected a borrowed string")}},
      {"greet",
       json{{"name", nullptr}},
       {false, json_text(type + "null, expected a borrowed string")}},
      {"greet",
       json{{"name", true}},
       {false, json_text(type + "boolean `true`, expected a borrowed string")}},
      {"greet",
       json{{"name", 1.5}},
       {false, json_text(type + "floating point `1.5`, expected a borrowed string")}},
      {"greet",
       json{{"name", json::array()}},
       {false, json_text(type + "sequence, expected a borrowed string")}},
      {"greet",
       json{{"name", json::object()}},
       {false, json_text(type + "map, expected a borrowed string")}},
      {"greet",
       std::vector<std::uint8_t>{'A', 'd', 'a'},
       {false, json_text("invalid args `name` for command `greet`: command greet expected a value "
                         "for key name but "
                         "the IPC call used a bytes payload")}},
  };
  for (const auto& c : cases) {
    auto reply = page.call(c.command, c.payload);
    ASSERT_TRUE(reply) << c.command;
    EXPECT_EQ(*reply, c.reply) << c.command << " "
                               << (std::holds_alternative<json>(c.payload)
                                       ? std::get<json>(c.payload).dump()
                                       : "bytes");
  }
  fixture.backend->run_until_idle();
  EXPECT_EQ(page.answers_per_call(), std::vector<int>(cases.size(), 1));

  page.go_remote();
  EXPECT_EQ(*page.call("greet", json{{"name", "Ada"}}),
            (Reply{false, json_text("Command greet not allowed by ACL")}));
}

TEST_F(LibraryEntryTest, TheBuilderHoldsTheShellPluginsTheOpenerAndTheGreetingHandler) {
  auto builder = library_builder(entry());
  EXPECT_EQ(builder.plugin_names(),
            (std::vector<std::string_view>{"app", "image", "menu", "path", "resources", "tray",
                                           "webview", "window", "opener"}));
  ASSERT_TRUE(builder.current_invoke_handler());
  shell::Invoke other{"hello", json::object(), "main", "main", {}, {}, std::nullopt};
  EXPECT_FALSE(builder.current_invoke_handler()(other));
  EXPECT_EQ(greeting("Ada"), "Hello, Ada! You've been greeted from C++!");

  // Without a stand-in, the shell's own opener with its link-click script.
  auto plain = entry();
  plain.make_opener = nullptr;
  auto app = fixture.start(library_builder(plain));
  auto& page = fixture.open_page(app, "main");
  EXPECT_EQ(page.scripts().size(), 1u);
  EXPECT_EQ(app.plugin("opener")->page_script(), page.scripts().front());
}

TEST_F(LibraryEntryTest, TheCompiledInContextGrantsPluginCommandsByWindow) {
  auto context = generate_library_context(shell::EmbeddedFiles{});
  EXPECT_EQ(context.identifier, "com.murmurscope.lumivex");
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->width, 32u);
  ASSERT_EQ(context.windows.size(), 3u);
  for (const auto& window : context.windows) EXPECT_FALSE(window.create) << window.label;
  auto app = start(std::move(context));
  EXPECT_TRUE(app.windows().empty());  // nothing opens by itself
  auto& main = fixture.open_page(app, "main");
  auto& search = fixture.open_page(app, "search");
  auto& other = fixture.open_page(app, "other");
  const json url = {{"url", "https://example.com/"}};
  struct Row {
    shell::headless::FakePage* page;
    std::string command;
    bool reaches_a_plugin;  // false: refused by the authority
  };
  const std::vector<Row> rows = {
      {&main, "plugin:opener|open_url", true},     {&search, "plugin:opener|open_url", true},
      {&other, "plugin:opener|open_url", false},   {&main, "plugin:window|set_size", true},
      {&main, "plugin:window|set_title", false},   {&main, "plugin:window|set_min_size", false},
      {&search, "plugin:fs|read_text_file", true}, {&other, "plugin:fs|read_text_file", false},
      {&main, "plugin:shell|execute", false},      {&main, "plugin:updater|check", false},
      {&main, "plugin:os|platform", false},
  };
  for (const auto& row : rows) {
    auto reply = row.page->call(row.command, url);
    ASSERT_TRUE(reply);
    std::string refused = json_text("Command " + row.command + " not allowed by ACL");
    if (row.reaches_a_plugin) {
      EXPECT_NE(reply->json, refused) << row.command << " from " << row.page->label();
    } else {
      EXPECT_EQ(*reply, (Reply{false, refused})) << row.command << " from " << row.page->label();
    }
  }
  EXPECT_EQ(*main.call("plugin:opener|open_url", url), (Reply{true, "null"}));
  EXPECT_EQ(*main.call("plugin:window|show"), (Reply{true, "null"}));
  EXPECT_TRUE(fixture.backend->window("main")->visible);
}

TEST_F(LibraryEntryTest, AContextThatFailsEndsWithCode101AndOneLineBeforeAnyPluginSetUp) {
  auto broken = entry();
  broken.generate_context = []() -> shell::Context {
    throw std::runtime_error("invalid permission identifier: x");
  };
  ::testing::internal::CaptureStderr();
  lib_run(std::move(broken));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fixture.codes(), std::vector<int>{101});
  EXPECT_EQ(err,
            "the generated application context panicked during creation: invalid permission "
            "identifier: x\n");
  EXPECT_EQ(opener_setups, 0);
}

TEST_F(LibraryEntryTest, AContextThreadThatCannotStartIsAFatalStop) {
  std::vector<int> codes;
  ::testing::internal::CaptureStderr();
  auto context = create_context_on_thread<int>(
      [] { return 1; }, [&](int code) { codes.push_back(code); }, std::size_t(1) << 62);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(context.has_value());
  EXPECT_EQ(codes, std::vector<int>{101});
  EXPECT_TRUE(err.starts_with("unable to create thread with 8MiB stack: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

  auto built = create_context_on_thread<std::string>([] { return base::current_thread_name(); },
                                                     [&](int code) { codes.push_back(code); });
  EXPECT_EQ(built, std::string(kContextThreadName));
}

TEST_F(LibraryEntryTest, RunBuildsOnTheContextAndRunsTheLoopUntilTheApplicationEnds) {
  auto whole = entry();
  whole.generate_context = [] { return HeadlessApp::context(); };
  fixture.backend->set_run_loop_bound(std::chrono::milliseconds(100));  // nobody quits it here
  lib_run(std::move(whole));
  EXPECT_EQ(opener_setups, 1);
  EXPECT_EQ(fixture.codes(), std::vector<int>{0});
}

}  // namespace
}  // namespace murmurscope::lib

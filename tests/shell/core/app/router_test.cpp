// Page calls through the router: the caller check, the runtime authority, plugins, the
// application's handler and the answers pages get.
#include <thread>

#include <gtest/gtest.h>

#include "log_pipeline/line_format.h"
#include "shell/core/app/plugin.h"
#include "shell/headless/headless_app_fixture.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::shell {
namespace {

using nlohmann::json;
using test_support::HeadlessApp;
using test_support::json_text;

// Echoes its command and the scope it was given; "later" answers from a runtime thread,
// "drop" lets the call go unanswered.
class EchoPlugin : public Plugin {
 public:
  // The log is borrowed and may be null, in which case set-up is not recorded. A test that passes
  // one must keep it alive for as long as the plugin can be set up.
  explicit EchoPlugin(std::string name = "echo", std::vector<std::string>* log = nullptr)
      : name_(std::move(name)), log_(log) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> setup(const AppHandle&, const json& settings) override {
    if (log_) log_->push_back("setup " + name_ + " " + settings.dump());
    return {};
  }
  // Returning true claims the command, even if the answer comes later or not at all. Returning
  // false lets the router answer "not found".
  bool invoke(std::string_view command, Invoke& invoke) override {
    if (command == "say") {
      invoke.resolver.resolve(
          json{{"command", invoke.command},
               {"window", invoke.window_label},
               {"scoped", invoke.access && invoke.access->global_scope.has_value()}});
      return true;
    }
    if (command == "later") {
      // The resolver is copied into the coroutine's own parameter, since the coroutine goes on
      // after this method has returned and must not refer to the invoke it was given.
      invoke.app.spawn([](Resolver resolver) -> runtime::Task<void> {
        co_await runtime::sleep_for(std::chrono::milliseconds(5));
        resolver.resolve("later");
      }(invoke.resolver));
      return true;
    }
    if (command == "drop") {
      // Moving the call into a local destroys it, resolver included, when this block ends. The
      // page is then told that the command ended without an answer.
      Invoke taken = std::move(invoke);
      return true;
    }
    return false;
  }
  std::string page_script() const override { return "/* " + name_ + " */"; }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Grants more than the plugin can serve: "nothing" is a command it declines, and "ghost" is a
// plugin that is not registered. Calls to them pass the authority and so reach the "not found"
// answers behind it.
ResolvedTables echo_grants() {
  ResolvedTables tables;
  test_support::grant(tables, "plugin:echo|say", {"main", "search"});
  test_support::grant(tables, "plugin:echo|later", {"main"});
  test_support::grant(tables, "plugin:echo|drop", {"main"});
  test_support::grant(tables, "plugin:echo|nothing", {"main"});
  test_support::grant(tables, "plugin:ghost|say", {"main"});
  // The scope is keyed by plugin name and makes the "scoped" field true in the answer to "say".
  tables.global_scopes["echo"] = Scope{{json{{"url", "https://*"}}}, {}};
  return tables;
}

class RouterTest : public ::testing::Test {
 protected:
  // Builds the application with the echo plugin and its grants. An empty handler is not installed,
  // so tests that only need plugin commands can leave it out.
  AppHandle start(InvokeHandler handler = {}) {
    auto builder = fixture.builder();
    builder.plugin(std::make_unique<EchoPlugin>());
    if (handler) builder.invoke_handler(std::move(handler));
    return fixture.start(std::move(builder), HeadlessApp::context(echo_grants()));
  }
  HeadlessApp fixture;
};

TEST_F(RouterTest, PluginCommandsPassTheAuthorityAndReachTheirPlugin) {
  auto app = start();
  auto& main = fixture.open_page(app, "main");
  auto& other = fixture.open_page(app, "other");
  auto& search = fixture.open_page(app, "search");

  auto said = main.call("plugin:echo|say");
  ASSERT_TRUE(said && said->ok);
  EXPECT_EQ(json::parse(said->json),
            (json{{"command", "plugin:echo|say"}, {"window", "main"}, {"scoped", true}}));
  EXPECT_TRUE(search.call("plugin:echo|say")->ok);

  struct Row {
    headless::FakePage* page;
    std::string command;
    Reply reply;
  };
  // The authority is asked before the plugin is looked up: an ungranted command is "not allowed"
  // even if no such command exists, and "not found" appears only once a grant has let the call
  // through. Names that lack the plugin or the command part are the exception; they have no grant
  // here and are still reported as not found.
  const std::vector<Row> rows = {
      {&other, "plugin:echo|say", {false, json_text("Command plugin:echo|say not allowed by ACL")}},
      {&search,
       "plugin:echo|later",
       {false, json_text("Command plugin:echo|later not allowed by ACL")}},
      {&main,
       "plugin:echo|unknown",
       {false, json_text("Command plugin:echo|unknown not allowed by ACL")}},
      {&main, "plugin:echo|nothing", {false, json_text("Command plugin:echo|nothing not found")}},
      {&main, "plugin:ghost|say", {false, json_text("Command plugin:ghost|say not found")}},
      {&main, "plugin:echo", {false, json_text("Command plugin:echo not found")}},
      {&main, "plugin:|say", {false, json_text("Command plugin:|say not found")}},
      {&main, "plugin:echo|", {false, json_text("Command plugin:echo| not found")}},
  };
  for (const auto& row : rows) {
    auto reply = row.page->call(row.command);
    ASSERT_TRUE(reply) << row.command;
    EXPECT_EQ(*reply, row.reply) << row.command << " from " << row.page->label();
  }
}

TEST_F(RouterTest, OnlyTheShellsOwnPagesWithTheirSecretMayCall) {
  // Counts the calls that get as far as the handler. Three should: the first, the one after
  // push_state and the one after navigating back. The refused calls in between must leave it
  // untouched.
  int handled = 0;
  auto app = start([&](Invoke& invoke) {
    ++handled;
    invoke.resolver.resolve(true);
    return true;
  });
  auto& page = fixture.open_page(app, "main");
  ASSERT_TRUE(page.secret().has_value());
  EXPECT_EQ(page.scripts(), std::vector<std::string>{"/* echo */"});
  EXPECT_TRUE(page.call("anything")->ok);

  page.push_state("app://localhost/auth/signin");  // same document, same secret
  EXPECT_TRUE(page.call("anything")->ok);

  // Copied now because the page loses its secret on the remote document; the copy is replayed
  // there and compared with the new secret at the end.
  auto secret = *page.secret();
  page.set_secret("0000");
  // The command has no plugin prefix, so this refusal comes from the check of the calling page,
  // which covers the application's own commands too.
  EXPECT_EQ(*page.call("anything"),
            (Reply{false, json_text("Command anything not allowed by ACL")}));
  page.set_secret("");
  EXPECT_FALSE(page.call("plugin:echo|say")->ok);

  // A remote document gets no bridge; a stolen secret does not help it.
  page.go_remote("https://remote.example/form");
  EXPECT_FALSE(page.secret().has_value());
  EXPECT_TRUE(page.scripts().empty());
  page.set_secret(secret);
  EXPECT_EQ(*page.call("anything"),
            (Reply{false, json_text("Command anything not allowed by ACL")}));
  EXPECT_EQ(*page.call("plugin:echo|say"),
            (Reply{false, json_text("Command plugin:echo|say not allowed by ACL")}));

  // Back on our own page, with a new secret: the old one is worthless.
  page.navigate("app://localhost/index.html");
  EXPECT_NE(*page.secret(), secret);
  EXPECT_TRUE(page.call("anything")->ok);
  EXPECT_EQ(handled, 3);
}

TEST_F(RouterTest, ARefusedCommandNameFromAForeignPageStaysOneBoundedLogLine) {
  auto app = start();
  auto& page = fixture.open_page(app, "main");
  page.go_remote("https://remote.example/form");
  // The name carries a line break followed by text shaped like a log record, then 3 << 20 =
  // 3,145,728 filler bytes. It tests splitting and flooding of the log at once.
  std::string forged =
      "x\n2026-01-01T00:00:00.000000Z ERROR Murmurscope forged line" + std::string(3 << 20, 'y');
  // Capture starts just before the refused call, so records written while the application and page
  // were set up do not count towards the single one expected.
  test_support::LogCapture capture;
  EXPECT_FALSE(page.call(forged)->ok);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_LT(records[0].message.size(), 2048u);
  // As the log line shows it: one line, the forged break escaped.
  log::Record record{records[0].level, records[0].target, records[0].message, {}, "main", 1};
  log_pipeline::FormattedRecord formatted(record);
  const std::string& line = formatted.line();
  // find returns the first line break, so finding it at the last position proves there is no
  // other. The forged one must appear as a backslash and an n, which the next check looks for.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_NE(line.find("x\\n2026"), std::string::npos);
}

TEST_F(RouterTest, WithoutAnAuthorityEveryPluginCommandIsRefused) {
  auto builder = fixture.builder();
  builder.plugin(std::make_unique<EchoPlugin>());
  Context context = HeadlessApp::context();
  // Removes the authority itself instead of leaving it with no grants. A missing authority has to
  // mean refusal, otherwise forgetting to set one would open the plugin commands to the pages.
  context.authority.reset();
  auto app = fixture.start(std::move(builder), std::move(context));
  auto& page = fixture.open_page(app, "main");
  EXPECT_EQ(*page.call("plugin:echo|say"),
            (Reply{false, json_text("Command plugin:echo|say not allowed by ACL")}));
}

TEST_F(RouterTest, AppCommandsGoToTheHandlerAndUnhandledOnesAreNotFound) {
  auto app = start([](Invoke& invoke) {
    if (invoke.command == "throws") throw std::runtime_error("boom");
    // Answers and then claims not to have handled the call. The first answer must win: the page
    // sees 1, and the router's "not found" for the declined call must not follow it.
    if (invoke.command == "answers_then_declines") {
      invoke.resolver.resolve(1);
      return false;
    }
    if (invoke.command != "hello") return false;
    invoke.resolver.resolve(json{{"window", invoke.window_label}});
    return true;
  });
  auto& page = fixture.open_page(app, "main");
  EXPECT_EQ(*page.call("hello"), (Reply{true, R"({"window":"main"})"}));
  EXPECT_EQ(*page.call("Hello"), (Reply{false, json_text("Command Hello not found")}));
  // Names are matched exactly, without trimming or folding case. The trailing space is kept in the
  // message, which is why two spaces precede "not found".
  EXPECT_EQ(*page.call("hello "), (Reply{false, json_text("Command hello  not found")}));
  EXPECT_EQ(*page.call("throws"), (Reply{false, json_text("Command throws failed: boom")}));
  EXPECT_EQ(*page.call("answers_then_declines"), (Reply{true, "1"}));
  // Lets queued work finish before counting, so that a second answer still on its way would show
  // up as a count of 2.
  fixture.backend->run_until_idle();
  for (int count : page.answers_per_call()) EXPECT_EQ(count, 1);
  EXPECT_TRUE(fixture.codes().empty());  // a failing command is not a fatal stop
}

TEST_F(RouterTest, AnswersFromOtherThreadsAndDroppedCallsReachThePageOnce) {
  auto app = start();
  auto& page = fixture.open_page(app, "main");
  auto later = page.invoke("plugin:echo|later");
  auto dropped = page.invoke("plugin:echo|drop");
  // The futures are polled with a zero wait while this thread runs the backend. Blocking on them
  // instead would keep the thread from running the loop on which answers reach the page.
  ASSERT_TRUE(fixture.backend->run_until([&] {
    return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           dropped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(later.get(), (Reply{true, json_text("later")}));
  EXPECT_EQ(dropped.get(),
            (Reply{false, json_text("Command plugin:echo|drop ended without an answer")}));
  fixture.backend->run_until_idle();
  EXPECT_EQ(page.answers_per_call(), (std::vector<int>{1, 1}));
}

TEST(Builder, KeepsPluginsInOrderAndAReplacementGoesLast) {
  HeadlessApp fixture;
  std::vector<std::string> log;
  auto builder = fixture.builder();
  builder.plugin(std::make_unique<EchoPlugin>("a", &log))
      .plugin(std::make_unique<EchoPlugin>("b", &log))
      .plugin(std::make_unique<EchoPlugin>("c", &log))
      .plugin(std::make_unique<EchoPlugin>("a", &log));
  // Names are unique: the second "a" removes the first and joins at the end instead of taking its
  // place. The set-up order checked below follows this list.
  EXPECT_EQ(builder.plugin_names(), (std::vector<std::string_view>{"b", "c", "a"}));
  builder.setup([&](const AppHandle&) -> std::expected<void, std::string> {
    log.push_back("setup hook");
    return {};
  });
  Context context = HeadlessApp::context();
  // Settings are looked up by plugin name. Only "c" has an entry, so the other two are set up with
  // null.
  context.plugin_settings = {{"c", {{"k", 1}}}};
  auto app =
      fixture.start(std::move(builder), std::move(context), [&](const AppHandle&, RunEvent& event) {
        if (std::holds_alternative<run_event::Ready>(event)) log.push_back("ready");
      });
  // Plugins are set up first, then the application's hook runs, and Ready comes last, so the hook
  // may count on its plugins. The replaced "a" leaves no entry, which shows that it was never set
  // up.
  EXPECT_EQ(log, (std::vector<std::string>{"setup b null", "setup c {\"k\":1}", "setup a null",
                                           "setup hook", "ready"}));
}

// Always fails its set-up. It keeps the default behaviour for everything else, as the build is
// expected to stop before a page can call it.
class FailingPlugin : public Plugin {
 public:
  std::string_view name() const override { return "broken"; }
  std::expected<void, std::string> setup(const AppHandle&, const json&) override {
    return std::unexpected("no disk");
  }
};

TEST(Builder, APluginThatCannotSetUpFailsTheBuild) {
  HeadlessApp fixture;
  auto builder = fixture.builder();
  builder.plugin(std::make_unique<FailingPlugin>());
  // Built directly instead of through the fixture's start, so the error can be read from the
  // result. The message joins the plugin's name with the reason its set-up returned.
  auto app = builder.build(HeadlessApp::context());
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error().display(), "failed to set up the plugin `broken`: no disk");
  EXPECT_FALSE(Builder().build(HeadlessApp::context()).has_value());  // no backend
}

}  // namespace
}  // namespace murmurscope::shell

// The plugins over platform facilities: single instance with the deep-link step, deep-link
// registration and the current link, autostart, the log plugin's filter, and the OS page global.
#include <gtest/gtest.h>

#include "log_pipeline/log.h"
#include "shell/plugins/all/all_plugins.h"
#include "shell/plugins/autostart/autostart_plugin.h"
#include "shell/plugins/deep_link/deep_link_plugin.h"
#include "shell/plugins/log/log_plugin.h"
#include "shell/plugins/os/os_plugin.h"
#include "shell/plugins/single_instance/single_instance_plugin.h"
#include "shell/plugins/support/plugin_app.h"

namespace murmurscope::shell::plugins {
namespace {

using nlohmann::json;
using test_support::rejected;
using test_support::resolved;

// Runs individual plugins inside a headless app and watches them from both ends: page commands
// called by key on one side, the backend's fake facilities on the other. The usual path is to take
// a builder from the fixture, add the plugin, start the app, then act and compare replies. Startup
// failures are tested by stopping at the build and reading the recorded exit codes. SecondLaunch
// is the snapshot taken inside the single-instance callback, so that order and thread can be
// checked after the callback has returned.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
  bool on_main = false;
  std::vector<std::string> events_seen_before;  // native events that came before the callback
};

TEST(SingleInstancePlugin, ASecondLaunchReachesTheCallbackOnMainAfterTheDeepLinkStep) {
  test_support::PluginApp fixture;
  std::vector<SecondLaunch> launches;
  std::vector<std::string> events;
  auto builder = fixture.builder();
  builder.plugin(std::make_unique<deep_link::DeepLinkPlugin>(std::vector<std::string>{"/app"}));
  builder.plugin(std::make_unique<single_instance::SingleInstancePlugin>(
      [&](const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
        // The events are copied at this moment, so a link event that came only after the callback
        // would be missing from the snapshot.
        launches.push_back({args, cwd, app.is_main_thread(), events});
      },
      std::vector<std::string>{"/app"}, "/home/user"));
  auto app = fixture.start(std::move(builder));
  auto& facility = fixture.headless.backend->fake_single_instance();
  EXPECT_EQ(facility.acquired_identifier(), "com.murmurscope.lumivex");
  ASSERT_TRUE(app.listen("deep-link://new-url",
                         [&](const Event& event) { events.push_back(event.payload); }));

  struct Row {
    std::vector<std::string> args;
    bool deep_link;
  };
  // Only a launch with exactly one argument after the program, and that one a link of a configured
  // scheme, counts as a deep link. The scheme matches in any letter case; two links together count
  // as none.
  const std::vector<Row> rows = {
      {{"/app"}, false},
      {{"/app", "murmurscope://auth/token?token=abc"}, true},
      {{"/app", "LUMIVEX://x/token?token=def"}, true},
      {{"/app", "murmurscope://a", "murmurscope://b"}, false},
      {{"/app", "https://murmurscope.com/token?token=x"}, false},
      {{"/app", "::bad"}, false},
  };
  // The event list is never cleared between rows, so the expected size is a running total: 0, 1,
  // 2, 2, 2, 2 over the six rows.
  std::size_t deep_links = 0;
  for (const auto& row : rows) {
    // The notice arrives on the facility's own thread.
    std::thread([&] { ASSERT_TRUE(facility.notify(row.args, "/tmp")); }).join();
    // The notice only queues work for the main thread, which is this one, so the callback runs
    // here.
    fixture.headless.backend->run_until_idle();
    // Stops the test before back() is called on an empty list.
    ASSERT_FALSE(launches.empty());
    const auto& launch = launches.back();
    EXPECT_EQ(launch.args, row.args);
    EXPECT_EQ(launch.cwd, "/tmp");
    EXPECT_TRUE(launch.on_main);
    if (row.deep_link) ++deep_links;
    ASSERT_EQ(launch.events_seen_before.size(), deep_links) << row.args.back();
    if (row.deep_link) {
      EXPECT_EQ(json::parse(launch.events_seen_before.back()), json::array({row.args[1]}));
      // The current link follows the newest deep link, replacing the one from the row before.
      EXPECT_EQ(resolved(fixture.call(app, "plugin:deep-link|get_current")),
                json::array({row.args[1]}));
    }
  }
  EXPECT_EQ(launches.size(), rows.size());

  // A restart hands the instance to the new process.
  app.request_restart();
  fixture.headless.backend->run_until_idle();
  EXPECT_EQ(facility.release_count(), 1);
  EXPECT_EQ(fixture.headless.replacements_started.load(), 1);
  // The handover list is shared state of the headless fixture and is read under its mutex.
  std::lock_guard lock(fixture.headless.mutex);
  ASSERT_EQ(fixture.headless.handovers.size(), 1u);
  // What the instance facility hands over travels to the new process as environment entries.
  EXPECT_EQ(fixture.headless.handovers[0].environment,
            std::vector<std::string>{"FAKE_INSTANCE=handed"});
}

TEST(SingleInstancePlugin, TheSecondProcessEndsWithCodeZero) {
  test_support::PluginApp fixture;
  // The role has to be set before build(), because the plugin asks for the instance while the app
  // is being built.
  fixture.headless.backend->fake_single_instance().set_role(SingleInstance::Role::kSecondary);
  auto builder = fixture.builder();
  builder.plugin(std::make_unique<single_instance::SingleInstancePlugin>(
      nullptr, std::vector<std::string>{"/app"}));
  auto built = builder.build(test_support::PluginApp::context());
  // The build yields no app, yet the exit code is 0: handing the launch to the running instance is
  // a success for this process.
  EXPECT_FALSE(built);
  EXPECT_EQ(fixture.headless.codes(), std::vector<int>{0});
}

TEST(SingleInstancePlugin, ALaunchThatCannotReachTheRunningInstanceEndsWithCodeOne) {
  test_support::PluginApp fixture;
  // Unlike a secondary launch, this one could deliver its arguments to nobody, so it must end with
  // a failure code.
  fixture.headless.backend->fake_single_instance().set_role(SingleInstance::Role::kUnreachable);
  auto builder = fixture.builder();
  builder.plugin(std::make_unique<single_instance::SingleInstancePlugin>(
      nullptr, std::vector<std::string>{"/app"}));
  auto built = builder.build(test_support::PluginApp::context());
  ASSERT_FALSE(built);
  EXPECT_EQ(fixture.headless.codes(), std::vector<int>{1});
}

TEST(DeepLinkPlugin, SchemesFromTheSettingsRegistrationAndTheLaunchLink) {
  test_support::PluginApp fixture;
  auto builder = fixture.builder();
  builder.plugin(std::make_unique<deep_link::DeepLinkPlugin>(
      std::vector<std::string>{"/app", "lumivex://auth/token?token=first"}));
  auto app = fixture.start(std::move(builder));
  auto* plugin = deep_link::find_deep_link_plugin(app);
  ASSERT_NE(plugin, nullptr);
  // The plugin is given no schemes in its constructor; they come from the app's settings, in the
  // order written there.
  EXPECT_EQ(plugin->schemes(), (std::vector<std::string>{"murmurscope", "lumivex"}));
  EXPECT_EQ(resolved(fixture.call(app, "plugin:deep-link|get_current")),
            json::array({"lumivex://auth/token?token=first"}));

  ASSERT_TRUE(plugin->register_schemes(app));
  auto& registrar = fixture.headless.backend->recording_deep_links();
  // Both schemes go to the registrar in one call, not one call each.
  EXPECT_EQ(registrar.registrations(),
            (std::vector<std::vector<std::string>>{{"murmurscope", "lumivex"}}));
  // The registrar's own error text must come back unchanged.
  registrar.fail_with("no desktop database");
  EXPECT_EQ(plugin->register_schemes(app).error(), "no desktop database");

  // A plain string where a list of schemes belongs is an error, not a list of one.
  EXPECT_FALSE(deep_link::schemes_from_settings(json{{"desktop", {{"schemes", "murmurscope"}}}}));
  // "desktop" may also be an array of objects. Their schemes are joined in order and lower-cased,
  // so ["a"] and ["B"] give a, b.
  EXPECT_EQ(*deep_link::schemes_from_settings(
                json{{"desktop", json::array({{{"schemes", {"a"}}}, {{"schemes", {"B"}}}})}}),
            (std::vector<std::string>{"a", "b"}));
}

TEST(DeepLinkPlugin, ALaunchLinkReachesTheSetUpHooksListenerOnceTheLoopIsReady) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> heard;
  };
  // The launch arguments follow the same rule as those of a second launch: one link of a known
  // scheme is sent, while a foreign scheme or two links send nothing.
  const std::vector<Row> rows = {
      {{"/app", "lumivex://auth/token?token=first"}, {R"(["lumivex://auth/token?token=first"])"}},
      {{"/app"}, {}},
      {{"/app", "https://x/"}, {}},
      {{"/app", "murmurscope://a", "murmurscope://b"}, {}},
  };
  for (const auto& row : rows) {
    test_support::PluginApp fixture;
    std::vector<std::string> heard;
    auto builder = fixture.builder();
    builder.plugin(std::make_unique<deep_link::DeepLinkPlugin>(row.args));
    // The set-up hook is the first chance to listen. A link sent before it ran would be lost,
    // which is why the plugin holds it back until the loop is ready.
    builder.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
      auto listening = app.listen("deep-link://new-url",
                                  [&](const Event& event) { heard.push_back(event.payload); });
      if (!listening) return std::unexpected(listening.error().display());
      return {};
    });
    auto app = fixture.start(std::move(builder));
    EXPECT_EQ(heard, row.heard) << row.args.back();
    // Once: a later run event does not send it again.
    RunEvent again = run_event::Ready{};
    // Calls the plugin's hook directly with a second Ready event; in the first row the list must
    // stay at one entry.
    deep_link::find_deep_link_plugin(app)->on_run_event(app, again);
    EXPECT_EQ(heard, row.heard) << row.args.back();
  }
}

TEST(DeepLinkPlugin, NoLaunchLinkMeansNoCurrentLink) {
  test_support::PluginApp fixture;
  auto builder = fixture.builder();
  builder.plugin(
      std::make_unique<deep_link::DeepLinkPlugin>(std::vector<std::string>{"/app", "https://x/"}));
  auto app = fixture.start(std::move(builder));
  // A missing link is a resolved null, not a rejection, so pages need no error handling for it.
  EXPECT_EQ(resolved(fixture.call(app, "plugin:deep-link|get_current")), nullptr);
}

// A backend that leaves log-on start to the default.
class BackendWithoutAutostart : public headless::HeadlessBackend {
 public:
  // The qualified call skips the fake of HeadlessBackend and reaches the base class's own answer.
  Autostart& autostart() override { return Backend::autostart(); }
};

TEST(AutostartPlugin, DrivesTheBackendsFacilityOrSaysItIsNotAvailable) {
  test_support::PluginApp fixture;
  auto builder = fixture.builder();
  builder.plugin(std::make_unique<autostart::AutostartPlugin>());
  auto app = fixture.start(std::move(builder));
  auto& facility = fixture.headless.backend->fake_autostart();
  // Replies and the facility's state are compared in turn, so a command that answers without
  // acting would be noticed.
  EXPECT_EQ(resolved(fixture.call(app, "plugin:autostart|is_enabled")), false);
  EXPECT_EQ(resolved(fixture.call(app, "plugin:autostart|enable")), nullptr);
  EXPECT_TRUE(facility.enabled());
  EXPECT_EQ(resolved(fixture.call(app, "plugin:autostart|is_enabled")), true);
  EXPECT_EQ(resolved(fixture.call(app, "plugin:autostart|disable")), nullptr);
  EXPECT_FALSE(facility.enabled());
  // From here the facility fails, and its text must reach the page word for word, for the query as
  // well as for the change.
  facility.fail_with("the autostart folder is read-only");
  EXPECT_EQ(rejected(fixture.call(app, "plugin:autostart|enable")),
            "the autostart folder is read-only");
  EXPECT_EQ(rejected(fixture.call(app, "plugin:autostart|is_enabled")),
            "the autostart folder is read-only");
  // The failed enable must not have switched the entry on.
  EXPECT_FALSE(facility.enabled());

  test_support::PluginApp bare;
  // The backend is swapped before the builder is taken, so the app is built on the replacement.
  bare.headless.backend = std::make_shared<BackendWithoutAutostart>();
  auto without = bare.builder();
  without.plugin(std::make_unique<autostart::AutostartPlugin>());
  auto app2 = bare.start(std::move(without));
  for (const char* command :
       {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"}) {
    EXPECT_EQ(rejected(bare.call(app2, command)), "autostart is not available on this platform")
        << command;
  }
}

// Collects page records as "LEVEL message" lines. It accepts every level, so whatever is missing
// from the lines was held back by the plugin's filter and not by the logger.
class CapturingLogger : public murmurscope::log::Logger {
 public:
  bool enabled(murmurscope::log::Level, std::string_view) const override { return true; }
  void log(const murmurscope::log::Record& record) override {
    std::lock_guard lock(mutex);
    // The logger is set for the whole process, so records of the app itself arrive too and are
    // left out by their target.
    if (record.target == log::kPageTarget) {
      lines.push_back(std::string(murmurscope::log::level_name(record.level)) + " " +
                      std::string(record.message));
    }
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(LogPlugin, PageRecordsReachThePipelineUnderOneTargetAndTheLevelFilter) {
  auto logger = std::make_shared<CapturingLogger>();
  // The logger is global state: it is set before the app starts and cleared before the lines are
  // compared. The local shared pointer keeps the lines alive after that.
  murmurscope::log::set_logger(logger);
  test_support::PluginApp fixture;
  auto builder = fixture.builder();
  builder.plugin(std::make_unique<log::LogPlugin>(log_pipeline::LogLevel::Info));
  auto app = fixture.start(std::move(builder));
  // All five calls resolve with null, although debug and trace lie below Info and are dropped: a
  // page is not told that its record was filtered.
  for (const char* level : {"error", "warn", "info", "debug", "trace"}) {
    EXPECT_EQ(resolved(fixture.call(app, "plugin:log|log",
                                    {{"level", level}, {"message", std::string("page ") + level}})),
              nullptr);
  }
  // An unknown level is an argument error and is rejected, unlike a known level that is filtered.
  EXPECT_EQ(rejected(fixture.call(app, "plugin:log|log", {{"level", "verbose"}, {"message", "m"}})),
            "invalid args `level` for command `log`: unknown variant `verbose`, expected one of "
            "`error`, `warn`, "
            "`info`, `debug`, `trace`");
  murmurscope::log::set_logger(nullptr);
  EXPECT_EQ(logger->lines,
            (std::vector<std::string>{"ERROR page error", "WARN page warn", "INFO page info"}));

  // The edges of the filter: Trace lets even the lowest level through, Off stops even errors, and
  // Warn stops the level just below it.
  EXPECT_TRUE(log::LogPlugin(log_pipeline::LogLevel::Trace).passes(murmurscope::log::Level::Trace));
  EXPECT_FALSE(log::LogPlugin(log_pipeline::LogLevel::Off).passes(murmurscope::log::Level::Error));
  EXPECT_FALSE(log::LogPlugin(log_pipeline::LogLevel::Warn).passes(murmurscope::log::Level::Info));
}

TEST(OsPlugin, TellsPagesTheTruthThroughAReadOnlyGlobal) {
  // Without an argument the plugin reports the system it runs on; the fixed values below make the
  // script's text predictable.
  EXPECT_EQ(os::OsPlugin().info(), shell::current_os_info());
  os::OsPlugin plugin(shell::OsInfo{"linux", "linux", "12", "unix", "x86_64"});
  auto script = plugin.page_script();
  // The whole object is matched as one string, so the key names, their alphabetical order and the
  // compact form without spaces are all part of the check.
  EXPECT_NE(
      script.find(
          R"({"arch":"x86_64","family":"unix","os_type":"linux","platform":"linux","version":"12"})"),
      std::string::npos);
  EXPECT_NE(script.find("__MURMURSCOPE_OS__"), std::string::npos);
  EXPECT_NE(script.find("Object.freeze"), std::string::npos);
}

}  // namespace
}  // namespace murmurscope::shell::plugins

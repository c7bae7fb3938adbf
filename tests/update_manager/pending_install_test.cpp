// Installing into a temporary folder with the pending-install record, and the confirmation of
// the record at the next start.
#include "update_manager/pending_install.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/plugins/updater/executable_installer.h"
#include "support/eventually/eventually.h"
#include "support/log_capture/log_capture.h"
#include "support/update_programs/update_programs.h"
#include "update_manager/update_check.h"
#include "update_manager/update_fixture.h"

namespace murmurscope::update_manager {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::kFallbackPath;
using test_support::LogCapture;
using test_support::UpdateFixture;

// Takes an update from staged to installed and restarted, then plays the next start, which reads
// what the installation left in updater.json. The install tests stage 2.4.0 through a check
// against the fixture's server and call install_pending_update. That call can return before the
// work is done, so they run the headless backend until a replacement starts or the update is
// staged again. The next start is a second UpdateFixture with its own app data folder. Its
// updater.json must be in place before check_pending_install runs, and the outcome is read from
// the window, the log and the file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PendingInstallTest : public ::testing::Test, public UpdateFixture {
 protected:
  fs::path store_file() const { return plugin_app.app_data() / "updater.json"; }
  // Gives nullopt both when updater.json does not exist and when it exists without the key, so a
  // test expecting no record accepts either. A file that is not valid JSON makes parse throw,
  // which fails the test.
  std::optional<json> stored_record() const {
    if (!fs::exists(store_file())) return std::nullopt;
    auto document = json::parse(read_file(store_file()));
    if (!document.contains("pending_install")) return std::nullopt;
    return document["pending_install"];
  }
  // Starts the app with the Linux installer over `executable`, and stages 2.4.0.
  UpdateManager start_with_staged_update(const fs::path& executable) {
    // The app runs as 2.3.6 so that the 2.4.0 release counts as newer and gets staged. The
    // download and its signature check happen inside this helper, so a test with a program of its
    // own must fill package before calling it.
    start("2.3.6", std::make_shared<shell::plugins::updater::ExecutableInstaller>(executable));
    serve_package();
    serve_release(kFallbackPath, release("2.4.0"));
    auto manager = make_manager(/*fallback_only=*/true);
    run(check_and_stage_update(manager.clone()));
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and would
    // not compile in a function that returns a manager. The version shows up here although a clone
    // did the check, as clones share the staged update.
    EXPECT_EQ(manager.get_pending_update_version(), "2.4.0");
    return manager;
  }

  test_support::TempFolder install_folder;
};

TEST_F(PendingInstallTest, InstallWritesTheRecordReplacesTheExecutableAndRestarts) {
  auto executable = install_folder.path() / "murmurscope";
  test_support::place_program(test_support::update_program("2.3.6"), executable);
  auto release_program = test_support::file_bytes(test_support::update_program("2.4.0"));
  package.assign(release_program.begin(), release_program.end());
  auto manager = start_with_staged_update(executable);

  manager.install_pending_update();
  auto& harness = plugin_app.headless;
  // The replacement starts only after the file has been swapped, so the assertions below read a
  // finished installation. ASSERT ends the test on a timeout instead of comparing a half-done
  // state.
  ASSERT_TRUE(harness.backend->run_until([&] { return harness.replacements_started.load() > 0; },
                                         std::chrono::seconds(30)));
  EXPECT_EQ(read_file(executable), package);
  // The downloaded bytes carry no file mode, so the installer has to make the new file executable
  // itself.
  EXPECT_EQ(fs::status(executable).permissions(), fs::perms(0755));
  // The record must outlive the restart, since the next start reads it. The extra parentheses keep
  // the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(stored_record(), (json{{"version", "2.4.0"}}));
  EXPECT_FALSE(manager.has_staged_update());

  // The new version's first start confirms the installation and removes the record.
  UpdateFixture next;
  fs::create_directories(next.plugin_app.app_data());
  // Carries the record over to the second fixture, which otherwise has no knowledge of this
  // installation.
  fs::copy_file(store_file(), next.plugin_app.app_data() / "updater.json");
  next.start("2.4.0");
  next.make_manager().check_pending_install();
  auto window = next.update_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->config().url, "update-manager.html?kind=installed&version=2.4.0");
  // Confirming removes the key and keeps the file, so an empty object is left.
  EXPECT_EQ(json::parse(read_file(next.plugin_app.app_data() / "updater.json")), json::object());
}

// The new program's check may take its whole bound: the main loop goes on meanwhile, and the
// installation follows on it.
TEST_F(PendingInstallTest, TheNewProgramIsCheckedOffTheMainThread) {
  auto executable = install_folder.path() / "murmurscope";
  test_support::place_program(test_support::update_program("2.3.6"), executable);
  auto candidate = test_support::file_bytes(test_support::update_program_with_probe_traps());
  package.assign(candidate.begin(), candidate.end());
  auto manager = start_with_staged_update(executable);
  // The hold file has to exist before the installation begins. Otherwise the probe would run
  // straight through and the assertions made during the check would race with the replacement.
  const fs::path hold = install_folder.path() / "probe.hold";
  { std::ofstream(hold) << ""; }

  manager.install_pending_update();
  // Returned while the check waits for the hold to go.
  EXPECT_TRUE(test_support::eventually(
      [&] { return fs::exists(install_folder.path() / "probe.environment"); }));
  // Holds only while the probe is blocked, so this and the comparison of the executable must come
  // before the hold is removed.
  EXPECT_EQ(plugin_app.headless.replacements_started.load(), 0);
  EXPECT_EQ(test_support::file_bytes(executable),
            test_support::file_bytes(test_support::update_program("2.3.6")));
  fs::remove(hold);
  auto& harness = plugin_app.headless;
  ASSERT_TRUE(harness.backend->run_until([&] { return harness.replacements_started.load() > 0; },
                                         std::chrono::seconds(30)));
  EXPECT_EQ(test_support::file_bytes(executable), candidate);
}

TEST_F(PendingInstallTest, ARefusedPackageStaysStagedTheProgramStaysAndTheCardSaysWhy) {
  // The fixture's package is a signed shell script: no program for this computer.
  auto executable = install_folder.path() / "murmurscope";
  test_support::place_program(test_support::update_program("2.3.6"), executable);
  auto manager = start_with_staged_update(executable);
  plugin_app.headless.open_page(app, "main");  // the application ends with its last window
  ASSERT_NE(update_window(), nullptr);         // the "available" card of the staging

  manager.install_pending_update();
  // Installing takes the update out of the staged slot and a refusal puts it back, so the slot
  // being filled again marks the end of the attempt.
  ASSERT_TRUE(plugin_app.headless.backend->run_until([&] { return manager.has_staged_update(); },
                                                     std::chrono::seconds(30)));
  EXPECT_EQ(manager.get_pending_update_version(), "2.4.0");
  // A record left behind here would make the next start of 2.3.6 log that 2.4.0 was installed but
  // 2.3.6 is running.
  EXPECT_EQ(stored_record(), std::nullopt);
  EXPECT_EQ(plugin_app.headless.replacements_started.load(), 0);
  EXPECT_EQ(test_support::file_bytes(executable),
            test_support::file_bytes(test_support::update_program("2.3.6")));
  auto window = update_window();
  ASSERT_NE(window, nullptr);
  // The reason travels as a query value, with its spaces written as plus signs.
  EXPECT_EQ(window->config().url,
            "update-manager.html?kind=failed&version=2.4.0&reason=the+package+is+not+a+program+"
            "for+this+computer");
}

TEST_F(PendingInstallTest, AFailedInstallRestagesTheUpdateAndClearsTheRecord) {
  // The folder "missing" is never created, so the staging succeeds and the installer then has
  // nowhere to put the new program.
  auto manager = start_with_staged_update(install_folder.path() / "missing" / "murmurscope");
  LogCapture logs;
  manager.install_pending_update();
  ASSERT_TRUE(plugin_app.headless.backend->run_until([&] { return manager.has_staged_update(); },
                                                     std::chrono::seconds(30)));
  EXPECT_TRUE(logs.contains("Failed to install update: ")) << logs.text();
  EXPECT_EQ(manager.get_pending_update_version(), "2.4.0");
  EXPECT_EQ(stored_record(), std::nullopt);
  EXPECT_EQ(plugin_app.headless.replacements_started.load(), 0);

  // Nothing staged: only the warning, the file untouched.
  (void)manager.take_staged();
  // read_file gives an empty string for a file it cannot open, so the comparison below also works
  // if there is no file.
  auto before = read_file(store_file());
  manager.install_pending_update();
  EXPECT_TRUE(logs.has(log::Level::Warn, "install_pending_update called with no update staged"));
  EXPECT_EQ(read_file(store_file()), before);
}

TEST_F(PendingInstallTest, TheNextStartConfirmsTheRecordedVersion) {
  struct Case {
    json record;
    const char* running;
    std::optional<std::string> window_url;  // none: no window
    std::string logged;                     // a fragment of an error line, or ""
    bool record_stays;
  };
  // A running version equal to or above the recorded one confirms the update, and the window names
  // the running one: 2.4.0 recorded with 2.5.0 running announces 2.5.0. A prerelease sorts below
  // its release, so 2.4.0-beta.1 does not confirm 2.4.0, while 2.4.0 confirms 2.4.0-beta.1. An
  // array holding the version is read like the object form. A string that is no version is logged
  // and removed, but a record without a version string stays and opens no window.
  const Case cases[] = {
      {{{"version", "2.4.0"}},
       "2.4.0",
       "update-manager.html?kind=installed&version=2.4.0",
       "",
       false},
      {{{"version", "2.4.0"}},
       "2.5.0",
       "update-manager.html?kind=installed&version=2.5.0",
       "",
       false},
      {json::array({"2.4.0"}), "2.4.0", "update-manager.html?kind=installed&version=2.4.0", "",
       false},
      {{{"version", "2.4.0-beta.1"}},
       "2.4.0",
       "update-manager.html?kind=installed&version=2.4.0",
       "",
       false},
      {{{"version", "2.4.0"}},
       "2.3.6",
       std::nullopt,
       "An update to 2.4.0 was installed but 2.3.6 is running",
       false},
      {{{"version", "2.4.0"}},
       "2.4.0-beta.1",
       std::nullopt,
       "An update to 2.4.0 was installed but 2.4.0-beta.1 is running",
       false},
      {{{"version", "banana"}},
       "2.4.0",
       std::nullopt,
       "Pending install record holds an invalid version: ",
       false},
      {{{"version", 3}}, "2.4.0", std::nullopt, "", true},
      {{{"other", "2.4.0"}}, "2.4.0", std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.dump() + " running " + c.running);
    // A fresh fixture for each case, so that no window or record of an earlier one can satisfy the
    // assertions.
    UpdateFixture next;
    fs::create_directories(next.plugin_app.app_data());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // app starts.
    std::ofstream(next.plugin_app.app_data() / "updater.json")
        << json{{"pending_install", c.record}}.dump();
    next.start(c.running);
    LogCapture logs;
    next.make_manager().check_pending_install();

    auto window = next.update_window();
    // Turning a missing window into nullopt lets one comparison cover both the expected address
    // and the expected absence.
    EXPECT_EQ(window ? std::optional(window->config().url) : std::nullopt, c.window_url);
    if (!c.logged.empty()) {
      EXPECT_TRUE(logs.contains(c.logged)) << logs.text();
    }
    auto stored = json::parse(read_file(next.plugin_app.app_data() / "updater.json"));
    EXPECT_EQ(stored.contains("pending_install"), c.record_stays);
  }

  // No record: nothing is written.
  UpdateFixture empty;
  fs::create_directories(empty.plugin_app.app_data());
  std::ofstream(empty.plugin_app.app_data() / "updater.json") << R"({"other":1})";
  empty.start("2.4.0");
  empty.make_manager().check_pending_install();
  EXPECT_EQ(empty.update_window(), nullptr);
  EXPECT_EQ(read_file(empty.plugin_app.app_data() / "updater.json"), R"({"other":1})");
}

}  // namespace
}  // namespace murmurscope::update_manager

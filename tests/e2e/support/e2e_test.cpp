/*
 * Gives each test a private desktop, audio server, session bus and local service, starts the real
 * program against them, reads its pages through the hook and clicks with X input. SetUp builds the
 * folders, servers and routes; environment() turns them into variables, so launch() needs a
 * finished SetUp. The waits for windows, elements and menus poll through eventually(), which
 * records the failure itself when time runs out. The service's handler and the test share the user
 * record and the calendar function under one mutex. TearDown gathers evidence while the program
 * still runs, lets it go, checks where its connections went and then takes the servers down.
 */
#include "e2e/support/e2e_test.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/test_tls/test_tls.h"

namespace murmurscope::e2e {
namespace {

using nlohmann::json;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;

// The origin of the program's pages, used in two places that must agree: the service's options
// name it, and path_of() strips it from a page's address.
constexpr const char* kAppOrigin = "app://localhost";

// GoogleTest has a current test only while one runs, from SetUp to TearDown; outside that the
// pointer is null, so this must not be called from a static initialiser or a suite-level hook. The
// path is only computed here: callers create the folder.
std::filesystem::path artifacts_folder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::filesystem::path(MURMURSCOPE_E2E_ARTIFACTS) /
         fmt::format("{}.{}", info->test_suite_name(), info->name());
}

}  // namespace

// The offset may be negative for a time in the past. With the clock at 12:00:00 UTC, 90s gives a
// text ending in T12:01:30Z and -60s one ending in T11:59:00Z.
std::string iso_time(std::chrono::seconds from_now) {
  const std::time_t now = std::time(nullptr) + from_now.count();
  std::tm utc{};
  // Broken down as UTC, not local time, because the format below writes a literal Z.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

namespace {

ScriptedResponse json_answer(const json& body, int status = 200) {
  return ScriptedResponse::json(status, body.dump());
}

// The merge is shallow: a key in the patch replaces the whole value. A record with facets {"a":1}
// patched with facets {"b":2} ends with {"b":2}, and a null in the patch is stored as null instead
// of removing the key.
void merge(json& into, const json& patch) {
  for (const auto& [key, value] : patch.items()) into[key] = value;
}

}  // namespace

// An ASSERT that fails here returns at once; GoogleTest then skips the test body but still calls
// TearDown, so the members after that point stay null there. Each step is placed after the ones
// whose display, folder or bus it uses.
void E2eTest::SetUp() {
  // An empty text means the process is isolated. This comes first so that nothing is started
  // outside the private network.
  ASSERT_TRUE(isolation_error().empty()) << isolation_error();
  folder_ = std::make_unique<test_support::TempFolder>();
  const auto& certificates = test_support::test_certificates();
  // The service speaks HTTPS, so the test authority has to be trusted before any program is
  // launched against it.
  auto trusted = trust_certificate_authority(certificates.ca_pem, folder_->path().string());
  ASSERT_TRUE(trusted) << trusted.error();
  // Started before the servers and the program, so that TearDown can judge connections from the
  // first launch on.
  auto recorder = ConnectionRecorder::start();
  ASSERT_TRUE(recorder) << recorder.error();
  recorder_ = std::move(*recorder);

  auto xvfb = test_support::XvfbServer::start();
  ASSERT_TRUE(xvfb) << xvfb.error();
  xvfb_ = std::move(*xvfb);
  auto window_manager = WindowManager::start(xvfb_->display(), folder_->path() / "window-manager",
                                             folder_->path() / "window-manager.log");
  ASSERT_TRUE(window_manager) << window_manager.error();
  window_manager_ = std::move(*window_manager);
  auto input = Input::open(xvfb_->display());
  ASSERT_TRUE(input) << input.error();
  input_ = std::move(*input);
  auto pulse = test_support::PrivatePulseServer::start();
  ASSERT_TRUE(pulse) << pulse.error();
  pulse_ = std::move(*pulse);
  auto session = test_support::PrivateAccessibilityBus::start_session_only({});
  ASSERT_TRUE(session) << session.error();
  session_ = std::move(*session);
  // Without a host tray_ stays null; a fixture that turns it off must not use choose_in_tray(),
  // which dereferences it.
  if (with_tray_host_) {
    auto tray = TrayHost::start(session_->session_bus(), tray_refusals_);
    ASSERT_TRUE(tray) << tray.error();
    tray_ = std::move(*tray);
  }

  service_ = std::make_unique<test_support::TestHttpServer>(test_support::TestHttpServer::Options{
      test_support::TestHttpServer::Scheme::Https, nullptr, 0, {kAppOrigin}});
  // The audio stays with its connection, so that a test can listen to what the program sent.
  realtime_ = std::make_unique<test_support::RealtimeServer>(
      test_support::RealtimeServer::Options{.keep_audio = true});
  // A new user who still has to go through onboarding. The facets must start as an object:
  // sign_in_and_onboard() reads a key from them before any PATCH has come, and value() throws on a
  // JSON null.
  user_ = {{"id", "user-1"},          {"email", "ada@example.com"},
           {"language", "en-US"},     {"needs_onboarding", true},
           {"admin", false},          {"has_synced_calendar", false},
           {"facets", json::object()}};
  // Needs service_, whose base address goes into the answers, and must come before any launch so
  // that the first request finds its route.
  route_service();

  // The folders that environment() names, together with the applications folder where desktop
  // entries are looked up under XDG_DATA_HOME.
  for (const char* sub : {"home", "data/applications", "config", "cache", "runtime", "hook"}) {
    std::filesystem::create_directories(folder_->path() / sub);
  }
  // The mode is replaced whatever the umask left. XDG_RUNTIME_DIR has to belong to the user alone,
  // with mode 0700.
  std::filesystem::permissions(folder_->path() / "runtime", std::filesystem::perms::owner_all);
  std::filesystem::permissions(folder_->path() / "hook", std::filesystem::perms::owner_all);
  // The user's browser: it only notes what it was asked to open ("%%" is a plain "%" there).
  opened_file_ = folder_->path() / "opened.txt";
  // After sh -c and its script, the next word becomes $0, so "browser" fills that place and the
  // address from %u arrives as $1. Appending keeps earlier addresses, one a line. The four
  // backslashes in the source are two in the file, and reading the entry leaves one, so printf
  // gets \n. The temporary stream closes at the end of the statement, which puts the whole file on
  // disk.
  std::ofstream(folder_->path() / "data/applications/e2e-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/sh -c 'printf \"%%s\\\\n\" "
         "\"$1\" >> "
      << opened_file_.string()
      << "' browser %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
         "x-scheme-handler/mailto;\n";
  // Makes the entry above the default for web and mail addresses; the file name given here must
  // match the one written under data/applications.
  std::ofstream(folder_->path() / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
         "x-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/"
         "mailto=e2e-browser.desktop\n";
  log_ = folder_->path() / "program.log";
  // environment() hands the program the same socket path in MURMURSCOPE_TEST_HOOK, so the two must
  // be changed together.
  hook_ = std::make_unique<Hook>(folder_->path() / "hook" / "hook.sock");
}

// Also runs after a SetUp that stopped halfway, hence the null checks before members are used.
void E2eTest::TearDown() {
  // Read before anything is torn down: the screenshot, the page descriptions and the stacks need
  // the display, the hook and the program still alive.
  const bool failed = HasFailure();
  if (failed && xvfb_) {
    auto folder = artifacts_folder();
    std::filesystem::create_directories(folder);
    (void)screenshot(xvfb_->display(), folder / "display.png");
    if (hook_) {
      std::ofstream(folder / "windows.json") << hook_->windows().dump(2);
      for (const auto& window : hook_->windows())
        std::ofstream(folder / (window.value("label", "window") + ".json"))
            << hook_->page(window.value("label", "")).dump(2);
    }
    // Where the program and its web processes stand, while they still run.
    if (program_ && program_->running())
      keep_process_state(process_tree(program_->pid()), folder / "processes.txt",
                         folder / "stacks.txt", 90s);
  }
  // The program goes before its log is copied and its connections are judged, while the servers it
  // talks to are still up.
  hook_.reset();
  program_.reset();
  // log_ is set near the end of SetUp, long after the display, so when it is not empty the block
  // above has already created the artifacts folder.
  if (failed && !log_.empty()) {
    std::error_code ignored;
    // With an error code the copy does not throw when a log is absent, so the rest of the teardown
    // still runs. Files kept from an earlier run of the same test are replaced.
    std::filesystem::copy_file(log_, artifacts_folder() / "program.log",
                               std::filesystem::copy_options::overwrite_existing, ignored);
    std::filesystem::copy_file(folder_->path() / "window-manager.log",
                               artifacts_folder() / "window-manager.log",
                               std::filesystem::copy_options::overwrite_existing, ignored);
    std::cerr << "Screenshot, log and the processes' stacks kept in " << artifacts_folder().string()
              << "\n";
  }
  // Every connection went to a stand-in.
  if (recorder_ && service_ && realtime_) {
    for (const auto& destination : recorder_->destinations()) {
      const bool loopback = destination.address == "127.0.0.1" || destination.address == "::1";
      const bool stand_in =
          destination.protocol == "tcp" &&
          (destination.port == service_->port() || destination.port == realtime_->port() ||
           own_ports_.contains(destination.port));
      // EXPECT instead of ASSERT, so that each stray connection is reported and the servers below
      // are still stopped.
      EXPECT_TRUE(loopback && stand_in) << "a connection went elsewhere: " << destination.text();
    }
  }
  // From here on users go before what they use: the input and the window manager before the
  // display, and the folder last, because the window manager's files and the log lie in it.
  if (realtime_) realtime_->stop();
  if (service_) service_->stop();
  recorder_.reset();
  tray_.reset();
  session_.reset();
  pulse_.reset();
  input_.reset();
  window_manager_.reset();
  xvfb_.reset();
  folder_.reset();
}

std::map<std::string, std::string> E2eTest::environment() const {
  const auto root = folder_->path();
  const std::string service = service_->base_url();  // https://localhost:{port}
  // The bare host and port, for settings that take no scheme. With port 40123 this is
  // localhost:40123, while the address settings start with the https form in `service`.
  const std::string host = fmt::format("localhost:{}", service_->port());
  std::map<std::string, std::string> variables = {
      {"PATH", "/usr/bin:/bin"},
      {"DBUS_SESSION_BUS_ADDRESS", session_->session_bus()},
      {"DISPLAY", xvfb_->display()},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"},
      {"HOME", (root / "home").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"PULSE_SERVER", pulse_->server()},
      {"ASAN_OPTIONS", "detect_leaks=0"},
      {"UBSAN_OPTIONS", "print_stacktrace=1"},
      {"MURMURSCOPE_TEST_HOOK", (root / "hook" / "hook.sock").string()},
      {"MURMURSCOPE_API_BASE", service + "/api/v1/"},
      {"MURMURSCOPE_STT_HOST", realtime_->host()},
      {"MURMURSCOPE_ERROR_DSN", ""},
      {"MURMURSCOPE_INTERFACE_ERROR_DSN", ""},
      {"MURMURSCOPE_UPDATE_ENDPOINT", service + "/builds/latest.json"},
      {"MURMURSCOPE_WEB_DOMAIN", host},
      {"MURMURSCOPE_OBJECT_STORE_HOST", host},
      {"MURMURSCOPE_WEB_APP_URL", service + "/web"},
      {"MURMURSCOPE_WEB_SITE", service + "/site"},
      {"MURMURSCOPE_SEARCH_HOST", service},
      {"MURMURSCOPE_ANALYTICS_HOST", service + "/analytics"},
      {"MURMURSCOPE_HELP_CENTER_URL", service + "/help"},
      {"MURMURSCOPE_OAUTH_AUTHORIZE_URL", service + "/oauth/authorize"},
  };
  // Additions come first and removals last: an extra value overrides a default, and a name in both
  // sets ends up absent.
  for (const auto& [name, value] : extra_environment_) variables[name] = value;
  for (const auto& name : unset_environment_) variables.erase(name);
  return variables;
}

// Leaves the first process in program_, which the window lookups and clicks follow. Unlike
// sign_in_and_onboard(), it does not check that the welcome page came up; the caller waits for
// what it needs.
bool E2eTest::launch_and_sign_in_by_link() {
  program_ = launch();
  if (!program_ || !element("main", "button", "Continue with Google", 90s)) return false;
  // Only a local holds the second process, since it is expected to pass the link on and end. What
  // counts is that it ended in time; the value returned is not looked at.
  auto second = launch({"lumivex://auth/token?token=session-1"});
  return second && second->wait_for_exit(30s).has_value();
}

std::unique_ptr<Program> E2eTest::launch(const std::vector<std::string>& arguments) {
  // The program's own path is the first word of the command, as argv[0], followed by the arguments
  // in their order.
  std::vector<std::string> command = {MURMURSCOPE_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  {
    // The block closes the stream before the program starts, so the heading is on disk ahead of
    // the program's own output. Append mode keeps the output of earlier launches in the same log.
    std::ofstream(log_, std::ios::app)
        << fmt::format("==> launch {}: {}\n", ++launches_, fmt::join(command, " "));
  }
  auto program = Program::start(command, environment(), log_);
  // An ASSERT cannot be used in a function that returns a value, so a failed start is recorded and
  // a null pointer returned; callers must test it before use.
  EXPECT_TRUE(program) << program.error();
  return program ? std::move(*program) : nullptr;
}

// The condition runs on the calling thread and at least once, even with a zero timeout. It is
// tried again after a sleep that crosses the deadline: with 250ms and a quick condition the tries
// fall at about 0, 100, 200 and 300ms. The failure is not fatal, so the caller has to act on the
// result.
bool E2eTest::eventually(const std::string& what, const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout) {
  // The steady clock keeps the wait right when the system time is set meanwhile.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "never happened: " << what;
  return false;
}

std::optional<json> E2eTest::element(const std::string& window, const std::string& selector,
                                     const std::optional<std::string>& text,
                                     std::chrono::milliseconds timeout) {
  std::optional<json> found;
  eventually(
      fmt::format("{} shows {}{}", window, selector, text ? " \"" + *text + "\"" : ""),
      [&] {
        // An element in a hidden window does not count. Each poll overwrites `found`, so after a
        // timeout it is empty.
        found = hook_->visible(window) ? hook_->find(window, selector, text) : std::nullopt;
        return found.has_value();
      },
      timeout);
  return found;
}

// Needs a running program_, whose process id picks out the X windows that the page is compared
// with.
bool E2eTest::click(const std::string& window, const std::string& selector,
                    const std::optional<std::string>& text, std::chrono::milliseconds timeout) {
  std::optional<json> found;
  // The element's centre and its page's place.
  std::optional<std::array<int, 4>> last;
  // As a user waits for a window that moves or grows to come to rest before aiming at it: the
  // element must be inside its page, the page as large as its window is on the X server (the
  // toolkit and the page follow a resize later, and meanwhile put the element where the window
  // is not), and both at the same place twice in a row.
  const bool ready = eventually(
      fmt::format("{} shows an enabled {}{} at rest", window, selector,
                  text ? " \"" + *text + "\"" : ""),
      [&] {
        const auto shown = hook_->window(window);
        // A window that is hidden, or described without a size, counts as not ready, so the reads
        // of its size below are sound.
        found = shown && shown->value("visible", false) && shown->contains("width")
                    ? hook_->find(window, selector, text)
                    : std::nullopt;
        if (!found || found->value("disabled", false)) {
          // Forgetting the place makes the two sightings consecutive: an element that vanishes and
          // returns to the same spot has to settle again.
          last.reset();
          return false;
        }
        const int x = (*found)["x"].get<int>(), y = (*found)["y"].get<int>();
        const int left = (*shown)["x"].get<int>(), top = (*shown)["y"].get<int>();
        const int width = (*shown)["width"].get<int>(), height = (*shown)["height"].get<int>();
        bool on_screen = false;
        // Left edge and width must match exactly, but the page may cover only part of the height.
        // For a client at (100, 50) of 800x600, a page at (100, 80) of 800x570 fits, as 80 + 570 =
        // 50 + 600; a page still 900 wide does not.
        for (const auto& client : client_windows(xvfb_->display(), program_->pid()))
          on_screen = on_screen || (client.viewable && client.x == left && client.width == width &&
                                    client.y <= top && top + height <= client.y + client.height);
        // The right and bottom edges are exclusive: x = left + width is already the first column
        // outside the page.
        const bool inside = x >= left && x < left + width && y >= top && y < top + height;
        const std::array<int, 4> place = {x, y, left, top};
        // An empty `last` equals no place, so the first good sighting never counts. If polls give
        // (300, 400, 100, 80) twice running, the second is at rest; if the window moved by one
        // pixel between them, the new place only becomes the next one to compare.
        const bool resting = on_screen && inside && last == place;
        last = on_screen && inside ? std::optional(place) : std::nullopt;
        return resting;
      },
      timeout);
  if (!ready) return false;
  // The coordinates come from the poll that found the element at rest, so nothing is read again
  // between check and click.
  input_->click((*found)["x"].get<int>(), (*found)["y"].get<int>());
  return true;
}

// The order matters: the welcome page first, then the window at its final 600x500, and only then
// the click. The first step that fails ends the chain with false.
bool E2eTest::start_setup() {
  return element("main", "[data-step-page=\"welcome\"]", std::nullopt, 60s) &&
         centred("main", 600, 500) && click("main", ".onboarding-footer button", "Start setup");
}

bool E2eTest::centred(const std::string& window, int width, int height,
                      std::chrono::milliseconds timeout) {
  // Read once, as the screen is taken to keep its size during the wait.
  const auto [screen_width, screen_height] = screen_size(xvfb_->display());
  return eventually(
      fmt::format("{} is {}x{} and centred", window, width, height),
      [&] {
        const auto shown = hook_->window(window);
        if (!shown || !shown->value("visible", false) || !shown->contains("width")) return false;
        const int left = (*shown)["x"].get<int>(), top = (*shown)["y"].get<int>();
        // Centres may differ by up to two pixels, which absorbs the integer halving and rounding.
        // On a 1280x800 screen a 600x500 page is centred at (340, 150): a left edge of 342 still
        // passes, 343 does not.
        if ((*shown)["width"].get<int>() != width || (*shown)["height"].get<int>() != height ||
            std::abs(left + width / 2 - screen_width / 2) > 2 ||
            std::abs(top + height / 2 - screen_height / 2) > 2)
          return false;
        // Stricter than click(): here the X window must match the page in all four numbers, so
        // both sides have finished the resize.
        for (const auto& client : client_windows(xvfb_->display(), program_->pid()))
          if (client.viewable && client.x == left && client.y == top && client.width == width &&
              client.height == height)
            return true;
        return false;
      },
      timeout);
}

bool E2eTest::choose_in_tray(const std::string& label, std::chrono::milliseconds timeout) {
  std::optional<TrayItem> offering;
  std::string last_error;
  const bool offered = eventually(
      fmt::format("the tray menu offers \"{}\"", label),
      [&] {
        for (const auto& item : tray_->items()) {
          auto labels = tray_->menu_labels(item);
          // An item whose menu cannot be read does not end the search: its error is kept for the
          // failure message and the next item is tried.
          if (!labels) {
            last_error = labels.error();
            continue;
          }
          if (std::find(labels->begin(), labels->end(), label) != labels->end()) {
            offering = item;
            return true;
          }
        }
        return false;
      },
      timeout);
  if (!offered) {
    // Adds to the failure that eventually() has already recorded, to tell a missing icon from a
    // menu that could not be read or lacks the entry.
    ADD_FAILURE() << "tray items: " << tray_->items().size() << ", last answer: " << last_error;
    return false;
  }
  // The menu can be made anew between reading it and the click, and the entry read is then gone
  // (a panel shows the new menu, and the user clicks there): the entry is looked up again.
  std::expected<void, std::string> chosen;
  // Each try asks the same item for the label afresh. `chosen` starts as a success but is
  // overwritten by the first try, so after a timeout it holds the last error.
  const bool clicked = eventually(
      fmt::format("the tray menu takes the click on \"{}\"", label),
      [&] { return (chosen = tray_->choose(*offering, label)).has_value(); }, 10s);
  if (!clicked) ADD_FAILURE() << chosen.error();
  return clicked;
}

std::optional<json> E2eTest::shown_dialog() {
  auto dialogs = hook_->ask({{"op", "dialogs"}}).value("dialogs", json::array());
  if (dialogs.empty() || dialogs[0]["buttons"].empty()) return std::nullopt;
  return dialogs[0];
}

// Does not wait for a dialog to appear: with none shown it returns false and records no failure,
// so wait for shown_dialog() first.
bool E2eTest::click_dialog_button(const std::string& label) {
  auto dialog = shown_dialog();
  if (!dialog) return false;
  // The title links the dialog that the hook describes to its window on the X server, so it has to
  // stay the same while the dialog is open.
  const std::string title = dialog->value("title", "");
  std::optional<std::pair<int, int>> at;
  std::optional<std::pair<int, int>> last;
  bool has_button = false;
  // GTK calls a dialog mapped before the window manager has framed and placed it: a click at
  // the place first read can land where the dialog is not yet, and be lost. As with a page's
  // element, the button must be on the screen and at the same place twice in a row.
  const bool ready = eventually(
      fmt::format("the dialog's \"{}\" button is on the screen at rest", label),
      [&] {
        // Cleared on each poll, so a button that has gone is never clicked at its old place. If
        // two buttons share the label, the last one is taken.
        at.reset();
        if (auto shown = shown_dialog()) {
          for (const auto& button : (*shown)["buttons"])
            if (button.value("label", "") == label)
              at = std::pair{button["x"].get<int>(), button["y"].get<int>()};
          has_button = has_button || at.has_value();
        }
        bool viewable = false;
        for (const auto& client : client_windows(xvfb_->display(), program_->pid()))
          viewable = viewable || (client.title == title && client.viewable);
        // The test of `at` is needed because two empty optionals compare equal, and a missing
        // button seen twice would otherwise pass as resting.
        const bool resting = at && viewable && last == at;
        last = viewable ? at : std::nullopt;
        return resting;
      },
      10s);
  if (!ready) {
    // Tells a label that was never there from a button that never came to rest; eventually() has
    // reported the timeout in both cases.
    if (!has_button)
      ADD_FAILURE() << "the dialog has no button \"" << label << "\": " << dialog->dump();
    return false;
  }
  input_->click(at->first, at->second);
  return true;
}

std::optional<json> E2eTest::popup_over(const std::string& over) {
  // The first matching menu is taken, and one without items yet counts as not shown, so callers
  // keep polling until it is filled.
  for (const auto& menu : hook_->ask({{"op", "menus"}}).value("menus", json::array()))
    if (menu.value("over", "") == over && !menu.value("items", json::array()).empty()) return menu;
  return std::nullopt;
}

bool E2eTest::choose_in_popup(const std::string& over, const std::string& label,
                              std::chrono::milliseconds timeout) {
  std::optional<json> item;
  std::optional<std::pair<int, int>> last;
  // At rest, as with a page's element: a menu is placed after it maps.
  const bool offered = eventually(
      fmt::format("a menu over {} offers \"{}\"", over, label),
      [&] {
        // Looked up anew each time, as the menu may still move. A disabled entry is treated as
        // missing, so the wait also covers an entry that becomes enabled later.
        item.reset();
        if (auto menu = popup_over(over))
          for (const auto& entry : (*menu)["items"])
            if (entry.value("label", "") == label && entry.value("enabled", false)) item = entry;
        if (!item) {
          last.reset();
          return false;
        }
        std::pair<int, int> at{(*item)["x"].get<int>(), (*item)["y"].get<int>()};
        // True from the second poll in a row that finds the entry at the same point; the reset
        // above breaks the row when the entry disappears.
        const bool resting = last == at;
        last = at;
        return resting;
      },
      timeout);
  if (!offered) return false;
  input_->click((*item)["x"].get<int>(), (*item)["y"].get<int>());
  return true;
}

std::filesystem::path E2eTest::artifacts() const {
  auto folder = artifacts_folder();
  std::filesystem::create_directories(folder);
  return folder;
}

// An unknown window gives an empty text, and an address outside the app's origin comes back whole,
// so a comparison with a path fails visibly. Within the origin, /auth?x=1#top gives /auth.
std::string E2eTest::path_of(const std::string& window) {
  auto entry = hook_->window(window);
  if (!entry) return "";
  std::string url = entry->value("url", "");
  const std::string origin = kAppOrigin;
  if (!url.starts_with(origin)) return url;
  url = url.substr(origin.size());
  return url.substr(0, url.find_first_of("?#"));
}

// Replaces the whole record without merging, so the new one must bring the keys that the test and
// the pages rely on, such as facets.
void E2eTest::set_user(json user) {
  std::lock_guard lock(mutex_);
  user_ = std::move(user);
}

// The handler calls this function with mutex_ held, and the mutex is not recursive: the function
// must not call user(), set_user() or this method, or it would deadlock. An empty function brings
// back the empty list.
void E2eTest::set_calendar_events(std::function<json()> events) {
  std::lock_guard lock(mutex_);
  calendar_events_ = std::move(events);
}

// Returns a copy made under the lock; changing it does not change what the service answers.
json E2eTest::user() const {
  std::lock_guard lock(mutex_);
  return user_;
}

// Method and path must match exactly, and the order is that of the service's own record. No match
// gives an empty list and no failure, so it suits a condition for eventually().
std::vector<RecordedRequest> E2eTest::requests(const std::string& method,
                                               const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& request : service_->requests())
    if (request.method == method && request.path == path) out.push_back(request);
  return out;
}

// The first matching test in the handler wins, so exact paths and longer patterns must stay ahead
// of the prefixes that would also match them.
void E2eTest::route_service() {
  const std::string base = service_->base_url();
  const json meeting = {{"id", "m1"},
                        {"hashid", "meet1"},
                        {"title", "Weekly planning"},
                        {"completed_at", iso_time()},
                        {"timestamp", 200}};
  // base and meeting are captured by value because the handler outlives this method. It also uses
  // the fixture through `this`, so the service has to be stopped before the fixture goes, as
  // TearDown does. The meeting's time is fixed at SetUp, while captures get theirs at each
  // request.
  service_->fallback([this, base, meeting](const RecordedRequest& request) -> ScriptedResponse {
    const std::string& path = request.path;
    const std::string& method = request.method;
    // Parsing does not throw: an empty body becomes null and a malformed one a discarded value.
    // Neither is an object, so the branches below test is_object() before reading keys.
    json body = json::parse(request.body.empty() ? "null" : request.body, nullptr, false);
    if (path == "/up") return json_answer(json::object());
    if (path == "/api/v1/user/refresh_token") return json_answer({{"auth_token", "session-2"}});
    if (path == "/api/v1/auth/google" && method == "POST")
      return json_answer({{"auth_token", "session-1"}});
    if (path == "/api/v1/user" && method == "GET") return json_answer(user());
    if (path == "/api/v1/user" && method == "PATCH") {
      // Held from the merge until the answer is built, so the reply shows this very change.
      // Calling user() in here would lock the same mutex again. A body of {"language_code":"de"}
      // leaves "de" under both language_code and language.
      std::lock_guard lock(mutex_);
      if (body.is_object()) merge(user_, body);
      // The service's record reads back as `language` the tag written as `language_code`.
      if (body.is_object() && body.contains("language_code"))
        user_["language"] = body["language_code"];
      return json_answer(user_);
    }
    if (path == "/api/v1/user/calendar_events") {
      std::lock_guard lock(mutex_);
      return json_answer(calendar_events_ ? calendar_events_() : json::array());
    }
    if (path == "/api/v1/user/search_token") return json_answer({{"token", "search-key"}});
    // The answer is the same for any query: two result lists, the first with the one meeting and
    // the second empty.
    if (path == "/multi_search")
      return json_answer(
          {{"results",
            json::array({{{"hits", json::array({{{"document", meeting}, {"text_match", 5}}})}},
                         {{"hits", json::array()}}})}});
    if (path == "/api/v1/user/transcription_token")
      return json_answer({{"token", "realtime-token"}});
    if (path == "/api/v1/cable_tickets") return json_answer({{"ticket", "ticket-1"}});
    if (path == "/api/v1/desktop/token") return json_answer({{"auth_token", "short-lived"}});
    if (path == "/api/v1/chat_threads") return json_answer(json::array());
    if (path == "/api/v1/captures" && method == "POST") {
      // Each new capture gets the same id, so captures made in one test cannot be told apart by
      // it. Only the title is taken from the request.
      json capture = {{"id", "cap-1"},
                      {"title", body.is_object() ? body.value("title", "") : ""},
                      {"created_at", iso_time()},
                      {"calendar_events", json::array()},
                      {"metadata", json::object()}};
      return json_answer(capture);
    }
    // Has to precede the general captures prefix below, which matches these paths too. The
    // addresses handed out lie under /store/, where the PUT route accepts the uploads.
    if (path.starts_with("/api/v1/captures/") && path.ends_with("/generate_upload_urls")) {
      return json_answer({{"data",
                           {{"microphone_audio_storage_url", base + "/store/mic"},
                            {"system_audio_storage_url", base + "/store/system"},
                            {"cancelled_audio_storage_url", base + "/store/cancelled"},
                            {"transcript_json_url", base + "/store/transcript"},
                            {"notes_url", base + "/store/notes"},
                            {"capture_debug", base + "/store/debug"}}}});
    }
    // Answers any method and any id, known or not, by echoing the rest of the path:
    // /api/v1/captures/cap-1 gives the id cap-1.
    if (path.starts_with("/api/v1/captures/")) {
      return json_answer({{"id", path.substr(std::string("/api/v1/captures/").size())},
                          {"title", "Capture"},
                          {"created_at", iso_time()},
                          {"calendar_events", json::array()},
                          {"metadata", json::object()}});
    }
    if (path.starts_with("/store/") && method == "PUT") return ScriptedResponse{};
    if (path == "/api/v1/user/events" || path == "/api/v1/logout" ||
        path == "/api/v1/desktop/update-manifest" || path == "/builds/latest.json") {
      ScriptedResponse none;
      none.status = 204;
      return none;
    }
    // Reached also by a known path with a method that its test does not accept, such as DELETE on
    // /api/v1/user.
    return json_answer({{"error", "no such route in the stand-in"}}, 404);
  });
  // The cable: welcome, then every subscription is confirmed.
  service_->websocket(
      "/cable",
      {{json{{"type", "welcome"}}.dump()}, [](const std::string& text) -> std::vector<std::string> {
         // Text that is not JSON yields a discarded value instead of an exception, and messages
         // other than a subscribe command get no reply. The identifier goes back exactly as it
         // came, since it ties the confirmation to its subscription.
         json message = json::parse(text, nullptr, false);
         if (message.is_object() && message.value("command", "") == "subscribe")
           return {json{{"type", "confirm_subscription"},
                        {"identifier", message.value("identifier", "")}}
                       .dump()};
         return {};
       }});
}

// A failed ASSERT returns from this method only, so a test should check HasFatalFailure() before
// going on. It relies on a user record that still needs onboarding. The last wait asks the hook
// directly because element() ignores hidden windows, and the idle page is in one.
void E2eTest::sign_in_and_onboard() {
  program_ = launch();
  ASSERT_TRUE(program_);
  // Signed out, the main window shows the sign-in page.
  ASSERT_TRUE(element("main", "button", "Continue with Google", 90s));
  EXPECT_EQ(path_of("main"), "/auth");

  // The sign-in link of the web site opens the program a second time, which hands it over.
  auto second = launch({"lumivex://auth/token?token=session-1"});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->wait_for_exit(30s).has_value()) << "the second launch did not end";

  ASSERT_TRUE(element("main", "[data-step-page=\"welcome\"]", std::nullopt, 60s));
  // The page is drawn with its style sheets in the program's own web view: the primary button
  // in the theme's colour (not the engine's grey default) and the product mark drawn.
  const auto start = element("main", ".onboarding-footer button", "Start setup");
  ASSERT_TRUE(start);
  const std::string background = start->value("background", "");
  EXPECT_TRUE(background == "rgb(79, 70, 229)" || background == "rgb(99, 102, 241)")
      << "the primary button is drawn in " << background;
  const auto mark = element("main", "svg");
  ASSERT_TRUE(mark);
  EXPECT_GE(mark->value("width", 0.0), 16.0) << "the product mark is not drawn";
  // The sign-in window turns into onboarding's smaller one, in steps (the window manager can
  // first answer with the size before): the button is where it stays once the window is placed.
  ASSERT_TRUE(start_setup());
  ASSERT_TRUE(element("main", "[data-step-page=\"permissions\"]"));
  // The private audio server's microphone answers the probe.
  ASSERT_TRUE(element("main", "[data-permission=\"microphone\"] button", "Granted"));
  ASSERT_TRUE(element("main", "[data-permission=\"system_audio\"] button", "Granted"));
  ASSERT_TRUE(click("main", ".onboarding-footer button", "Continue"));
  ASSERT_TRUE(element("main", "[data-step-page=\"language\"]"));
  ASSERT_TRUE(click("main", ".onboarding-footer button", "Continue"));
  ASSERT_TRUE(element("main", "[data-step-page=\"referral\"]"));
  ASSERT_TRUE(click("main", "button.pill", "Reddit"));
  // The answer is saved by a request that runs on its own, so the record is polled. The button
  // reads "Reddit" while the stored value is in lower case.
  ASSERT_TRUE(eventually("the referral source reaches the service", [&] {
    return user()["facets"].value("referral_source", "") == "reddit";
  }));
  ASSERT_TRUE(click("main", ".onboarding-footer button", "Continue"));
  ASSERT_TRUE(element("main", "[data-step-page=\"ready\"]"));
  ASSERT_TRUE(click("main", "button", "Launch Murmurscope"));
  // The default of true makes a record without the key count as not finished, so only an explicit
  // false ends the wait.
  ASSERT_TRUE(eventually("onboarding completes at the service",
                         [&] { return !user().value("needs_onboarding", true); }));
  // The main window goes on to its idle page (hidden), whose watcher turns meetings into cards.
  ASSERT_TRUE(eventually(
      "main shows its idle page",
      [&] { return path_of("main") == "/" && hook_->find("main", "[data-page=\"idle\"]"); }, 60s));
}

}  // namespace murmurscope::e2e

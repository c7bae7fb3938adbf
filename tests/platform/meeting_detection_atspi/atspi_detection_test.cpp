#include <gtest/gtest.h>
#include <unistd.h>

#include "os/audio/pulse/pulse_audio_system.h"
#include "os/processes/linux/proc_process_table.h"
#include "os/processes/linux/x11_window_list.h"
#include "os/ui_automation/linux/atspi_ui_automation.h"
#include "platform/meeting_detection/meeting_detection.h"
#include "platform/tabs/tab_detection.h"
#include "shell/headless/headless_app_fixture.h"
#include "support/atspi/private_accessibility_bus.h"
#include "support/event_recorder/event_recorder.h"
#include "support/eventually/eventually.h"
#include "support/http_server/test_http_server.h"
#include "support/log_capture/log_capture.h"
#include "support/pulse/private_pulse_server.h"
#include "support/xvfb/xvfb_server.h"

namespace murmurscope::platform::meeting_detection {
namespace {

using namespace std::chrono_literals;
using tabs::BrowserTab;

constexpr char kMeetAddress[] = "https://meet.google.com/abc-defg-hij";

// Browsers of one desktop: a private X server, accessibility bus and audio server with a
// microphone ("deskmic"), shared by the tests of this program.
class AtspiDetectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = test_support::process_xvfb().display(); }
  static void TearDownTestSuite() {
    bus_.reset();
    pulse_.reset();
  }

  void SetUp() override {
    if (!bus_) {
      auto started = test_support::PrivateAccessibilityBus::start();
      ASSERT_TRUE(started) << started.error();
      bus_ = std::move(*started);
    }
    if (!pulse_) {
      auto started = test_support::PrivatePulseServer::start();
      ASSERT_TRUE(started) << started.error();
      pulse_ = std::move(*started);
      auto loaded = pulse_->pactl(
          {"load-module", "module-null-source", "source_name=deskmic", "description=DeskMic"});
      ASSERT_TRUE(loaded) << loaded.error();
    }
    automation_ = std::make_shared<os::ui_automation::AtspiUiAutomation>(
        os::ui_automation::AtspiUiAutomation::Options{
            {test_support::reader_program()}, bus_->environment(display_), 2000ms, 20000ms});
  }

  std::vector<std::string> environment() const {
    return bus_->environment(display_, {"PULSE_SERVER=" + pulse_->server()});
  }

  // A test window that runs as "chromium", which the process table knows as Chrome.
  test_support::TestProgram browser_window(std::optional<std::string> record_source = {}) {
    auto started = test_support::start_test_window(
        {.title = "Standup - Google Chrome",
         .entries = {{"Search", "typed words"},
                     {"Address and search bar", "meet.google.com/abc-defg-hij"}},
         .record_source = std::move(record_source),
         .program_name = "chromium"},
        environment(), bus_->folder());
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : test_support::TestProgram();
  }

  // What the program's detector reads the desktop through.
  DetectionServices services() const {
    return {std::make_shared<os::audio::pulse::PulseAudioSystem>(pulse_->server()),
            std::make_shared<os::processes::ProcProcessTable>(),
            std::make_shared<os::processes::X11WindowList>(display_), automation_,
            std::make_shared<tabs::MeetingUrlMatcher>(
                tabs::MeetingHosts{"meet.google.com", "app.zoom.us", "teams.live.com"})};
  }

  std::vector<BrowserTab> detect(const os::processes::WindowList& windows) {
    return tabs::detect_tab_urls("chrome.exe", {windows, processes_, *automation_});
  }

  static inline std::string display_;
  static inline std::unique_ptr<test_support::PrivateAccessibilityBus> bus_;
  static inline std::unique_ptr<test_support::PrivatePulseServer> pulse_;
  test_support::LogCapture logs;
  os::processes::ProcProcessTable processes_;
  std::shared_ptr<os::ui_automation::AtspiUiAutomation> automation_;
};

TEST_F(AtspiDetectionTest, TheAddressFieldOfABrowserWindowIsRead) {
  auto window = browser_window();
  os::processes::X11WindowList x11(display_);
  const std::vector<BrowserTab> expected{{kMeetAddress, "Standup"}};
  // The window needs a moment to show on the bus after it is mapped.
  ASSERT_TRUE(test_support::eventually([&] { return detect(x11) == expected; }, 30s, 100ms))
      << logs.text();
  EXPECT_TRUE(
      logs.has(log::Level::Info, "[tab_detection] Found 1 visible windows for 'chrome.exe'"));
  // A Wayland desktop's window list shows nothing of the browser: the bus's own list serves.
  os::processes::NoWindows wayland;
  EXPECT_EQ(detect(wayland), expected);

  // A browser that hangs its tree costs detection one call's timeout.
  window.pause();
  EXPECT_TRUE(detect(x11).empty());
  EXPECT_TRUE(logs.has(log::Level::Info,
                       "[tab_detection] ElementFromHandle failed for 'Standup': the program did "
                       "not answer within 2000 ms"))
      << logs.text();
}

TEST_F(AtspiDetectionTest, ABrowserWindowThatCapturesTheMicrophoneStartsAMeetingAtItsAddress) {
  test_support::HeadlessApp harness;
  auto app = harness.start(harness.builder());
  test_support::EventRecorder events(app, {"meeting-started"});
  auto started = harness.runtime->spawn_future(start_meeting_detection(app, services()));
  ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
  auto detector = app.try_state<MeetingDetector>();
  ASSERT_TRUE(detector && detector->has_thread()) << logs.text();

  // The window shows on the bus before its recording starts, as a page's would.
  auto window = browser_window();
  os::processes::X11WindowList x11(display_);
  ASSERT_TRUE(test_support::eventually([&] { return !detect(x11).empty(); }, 30s, 100ms))
      << logs.text();
  window = test_support::TestProgram();
  auto capturing = browser_window("deskmic");
  ASSERT_TRUE(events.wait_for("meeting-started", 30s)) << logs.text();
  auto payload = nlohmann::json::parse(events.events().front().second);
  EXPECT_EQ(payload["id"], std::to_string(capturing.pid()));
  EXPECT_EQ(payload["appName"], "Google Chrome");
  EXPECT_EQ(payload["platformId"], "google-meet");
  EXPECT_EQ(payload["meetingUrl"], kMeetAddress);
  detector->stop();
  EXPECT_TRUE(detector->join_for(10s));
}

// Debian's Chromium, started as a user would with the desktop's accessibility setting on, opens a
// meeting page that takes the microphone: it builds its tree once asked, its address bar is read,
// and the meeting starts at that address. The page is served on loopback under the meeting's own
// host name; nothing leaves the machine.
TEST_F(AtspiDetectionTest, ChromiumOnAMeetingPageThatTakesTheMicrophoneStartsTheMeeting) {
  test_support::TestHttpServer page({.scheme = test_support::TestHttpServer::Scheme::Https});
  page.route("GET", "/abc-defg-hij",
             test_support::ScriptedResponse{
                 200,
                 {{"Content-Type", "text/html"}},
                 "<!doctype html><title>Standup</title><script>"
                 "navigator.mediaDevices.getUserMedia({audio: true}).then(s => window.held = s);"
                 "</script>"});
  auto default_source = pulse_->pactl({"set-default-source", "deskmic"});
  ASSERT_TRUE(default_source) << default_source.error();

  test_support::HeadlessApp harness;
  auto app = harness.start(harness.builder());
  test_support::EventRecorder events(app, {"meeting-started"});
  auto started = harness.runtime->spawn_future(start_meeting_detection(app, services()));
  ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
  auto detector = app.try_state<MeetingDetector>();
  ASSERT_TRUE(detector && detector->has_thread()) << logs.text();

  test_support::TempFolder profile("murmurscope-chromium");
  const std::string page_host = "127.0.0.1:" + std::to_string(page.port());
  std::vector<std::string> argv{
      "/usr/bin/chromium", "--user-data-dir=" + profile.path().string(), "--no-first-run",
      "--no-default-browser-check", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--password-store=basic",
      "--host-resolver-rules=MAP meet.google.com " + page_host + ", MAP * ~NOTFOUND",
      // The page's certificate is the test authority's, for another name.
      "--ignore-certificate-errors", "--use-fake-ui-for-media-stream", kMeetAddress};
  if (::geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
  auto chromium = test_support::start_program(argv, environment(), profile / "chromium.log");
  ASSERT_TRUE(chromium) << chromium.error();

  // The address bar shows the address without its scheme, and is read as https.
  os::processes::X11WindowList x11(display_);
  std::vector<BrowserTab> tabs;
  ASSERT_TRUE(test_support::eventually([&] { return !(tabs = detect(x11)).empty(); }, 90s, 500ms))
      << logs.text() << test_support::read_text(profile / "chromium.log");
  EXPECT_EQ(tabs.front().url, kMeetAddress);
  ASSERT_TRUE(events.wait_for("meeting-started", 60s))
      << logs.text() << test_support::read_text(profile / "chromium.log");
  auto payload = nlohmann::json::parse(events.events().front().second);
  EXPECT_EQ(payload["appName"], "Google Chrome");
  EXPECT_EQ(payload["platformId"], "google-meet");
  EXPECT_EQ(payload["meetingUrl"], kMeetAddress);
  detector->stop();
  EXPECT_TRUE(detector->join_for(10s));
}

// Debian's Firefox ESR shows its address bar as an editable combo box, and shows its tree without
// being asked once the desktop's accessibility setting is on. Every connection it makes goes to a
// closed loopback port (its proxy), so the page does not load but its address stands.
TEST_F(AtspiDetectionTest, FirefoxsAddressBarIsRead) {
  test_support::TempFolder profile("murmurscope-firefox");
  test_support::write_text(profile / "user.js",
                           "user_pref(\"network.proxy.type\", 1);\n"
                           "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
                           "user_pref(\"network.proxy.http_port\", 9);\n"
                           "user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\n"
                           "user_pref(\"network.proxy.ssl_port\", 9);\n"
                           "user_pref(\"network.proxy.no_proxies_on\", \"\");\n"
                           "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                           "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                           "user_pref(\"app.normandy.enabled\", false);\n");
  auto firefox = test_support::start_program(
      {"/usr/bin/firefox-esr", "--no-remote", "--profile", profile.path().string(), kMeetAddress},
      environment(), profile / "firefox.log");
  ASSERT_TRUE(firefox) << firefox.error();
  os::processes::X11WindowList x11(display_);
  std::vector<BrowserTab> tabs;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        tabs = tabs::detect_tab_urls("firefox.exe", {x11, processes_, *automation_});
        return !tabs.empty();
      },
      90s, 500ms))
      << logs.text() << test_support::read_text(profile / "firefox.log");
  EXPECT_EQ(tabs.front().url, kMeetAddress);
}

}  // namespace
}  // namespace murmurscope::platform::meeting_detection

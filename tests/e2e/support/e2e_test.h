// The fixture of the real program's end-to-end tests. Each test gets, inside the test process's
// private network (isolation.h): a private X display with a real window manager on it
// (window_manager.h), a private audio server, a private HOME and
// XDG folders, and the local stand-ins the program talks to (the service API over TLS with the
// test CA, answering CORS for the pages, with its cable websocket and the search, upload and
// update paths; the realtime speech-to-text service), and a private session bus whose tray host
// (tray_host.h) takes the program's tray icon. The program runs with every address
// setting pointed at them; the test drives its windows through the shell's test hook and real X
// input. At the end every connection the program and its web processes made must have gone to a
// stand-in; on a failure the display's screenshot and the program's log are kept in
// e2e-artifacts/<test name>/ beside the test binary.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/desktop.h"
#include "e2e/support/isolation.h"
#include "e2e/support/tray_host.h"
#include "e2e/support/window_manager.h"
#include "support/atspi/private_accessibility_bus.h"
#include "support/http_server/test_http_server.h"
#include "support/pulse/private_pulse_server.h"
#include "support/realtime_server/realtime_server.h"
#include "support/temp_folder/temp_folder.h"
#include "support/xvfb/xvfb_server.h"

namespace murmurscope::e2e {

// A time as the service writes it (UTC, whole seconds), `from_now` from now.
std::string iso_time(std::chrono::seconds from_now = {});

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The program's environment: the private folders and servers, every address at a stand-in.
  std::map<std::string, std::string> environment() const;
  // Starts the program (once more: a second launch with `arguments`).
  std::unique_ptr<Program> launch(const std::vector<std::string>& arguments = {});
  // Starts the program signed out and signs in as the web site's link does, by a second launch
  // with the link; false when the sign-in page never showed or that launch did not end.
  bool launch_and_sign_in_by_link();

  // Polls `condition` until it holds or `timeout` passes; false (and a failure naming `what`)
  // when it never held.
  bool eventually(const std::string& what, const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = 30s);
  // Waits for the element to be shown in `window`; its description (centre x, y, text, …).
  std::optional<nlohmann::json> element(const std::string& window, const std::string& selector,
                                        const std::optional<std::string>& text = std::nullopt,
                                        std::chrono::milliseconds timeout = 30s);
  // Waits for the element and clicks its centre; false when it never showed or stayed disabled.
  bool click(const std::string& window, const std::string& selector,
             const std::optional<std::string>& text = std::nullopt,
             std::chrono::milliseconds timeout = 30s);
  // Waits until the window's page is `width` x `height` and centred on the screen, as the X server
  // has it: where a window that changes size and place ends, before a click in it.
  bool centred(const std::string& window, int width, int height,
               std::chrono::milliseconds timeout = 30s);
  // Onboarding's first step, once its window has turned into onboarding's and is placed: clicks
  // "Start setup".
  bool start_setup();
  // Waits for the program's tray icon to offer `label` in its menu and chooses it there.
  bool choose_in_tray(const std::string& label, std::chrono::milliseconds timeout = 30s);
  // The first shown message dialog once it shows its buttons (title, text, buttons), if any.
  std::optional<nlohmann::json> shown_dialog();
  // Clicks the button of that label in the shown dialog; false when it has none.
  bool click_dialog_button(const std::string& label);
  // Waits for a pop-up menu over the window `over` and clicks its item `label` (enabled);
  // false when no such menu or item showed.
  bool choose_in_popup(const std::string& over, const std::string& label,
                       std::chrono::milliseconds timeout = 30s);
  // The shown pop-up menu over the window `over` (its items with their labels), if any.
  std::optional<nlohmann::json> popup_over(const std::string& over);
  // The path of the window's page ("/onboarding/welcome").
  std::string path_of(const std::string& window);
  // This test's folder of kept files (beside the test binary), made when asked for.
  std::filesystem::path artifacts() const;

  // The service's user record (what GET /api/v1/user answers; PATCH merges into it).
  void set_user(nlohmann::json user);
  nlohmann::json user() const;
  // What GET /api/v1/user/calendar_events answers, made at each request (so that times can be
  // relative to it); no events unless a test sets them.
  void set_calendar_events(std::function<nlohmann::json()> events);
  std::vector<test_support::RecordedRequest> requests(const std::string& method,
                                                      const std::string& path) const;

  // First start signed out, the deep link of a second launch, the five onboarding steps.
  void sign_in_and_onboard();

  std::unique_ptr<test_support::TempFolder> folder_;
  std::unique_ptr<test_support::XvfbServer> xvfb_;
  std::unique_ptr<WindowManager> window_manager_;
  std::unique_ptr<test_support::PrivatePulseServer> pulse_;
  std::unique_ptr<test_support::TestHttpServer> service_;
  std::unique_ptr<test_support::RealtimeServer> realtime_;
  std::unique_ptr<test_support::PrivateAccessibilityBus> session_;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<ConnectionRecorder> recorder_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<Hook> hook_;
  std::unique_ptr<Input> input_;
  std::filesystem::path log_;
  std::filesystem::path opened_file_;  // the addresses the "browser" was asked to open
  // Settings of the program's environment that a test adds or overrides.
  std::map<std::string, std::string> extra_environment_;
  std::set<std::string> unset_environment_;  // variables of the defaults a test leaves out
  // Loopback ports that the test itself connects to (as the user's browser does).
  std::set<std::uint16_t> own_ports_;
  // Set by a fixture's constructor: a desktop without a StatusNotifier host, or one whose watcher
  // refuses the first registrations.
  bool with_tray_host_ = true;
  int tray_refusals_ = 0;

 private:
  void route_service();
  mutable std::mutex mutex_;
  nlohmann::json user_;
  std::function<nlohmann::json()> calendar_events_;
  int launches_ = 0;
};

}  // namespace murmurscope::e2e

/*
 * Checks how the addresses open in a browser are read from its windows, using simulated windows,
 * processes and UI automation. The path under test turns an identifier into an executable name,
 * keeps the visible windows owned by processes of that name, and searches each window's edit
 * controls for an address. The window title, stripped of the browser's suffix, is returned with
 * it. The smaller steps are tested alone first, then the whole path, including its fallbacks, its
 * failures and what it may write to the log.
 */
#include "platform/tabs/tab_detection.h"

#include <gtest/gtest.h>

#include "os/processes/sim/sim_process_table.h"
#include "os/processes/sim/sim_window_list.h"
#include "os/ui_automation/sim/sim_ui_automation.h"
#include "platform/audio/system_audio/meeting_apps.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::platform::tabs {
namespace {

using os::processes::TopLevelWindow;
using os::ui_automation::EditControl;
using os::ui_automation::EditSearchError;
using os::ui_automation::OpenError;

TEST(BrowserWindowTitle, OneBrowserSuffixIsRemovedOnce) {
  // The suffix must stand at the very end and goes once, so a doubled suffix leaves one behind.
  // The first Edge row has a zero-width space inside the browser's name, which has to be
  // recognised as well as the plain spelling. Malformed bytes become one U+FFFD each: the cut
  // sequence E2 82 gives two.
  const std::pair<std::string, std::string> cases[] = {
      {"Meeting - Google Chrome", "Meeting"},
      {"Meeting - Microsoft\u200B Edge", "Meeting"},
      {"Meeting - Microsoft Edge", "Meeting"},
      {"Inbox - Mozilla Firefox", "Inbox"},
      {"x - Brave", "x"},
      {"x - Opera", "x"},
      {"x - Vivaldi", "x"},
      {"x - Arc", "x"},
      {"a - Google Chrome - Google Chrome", "a - Google Chrome"},
      {"a - Google Chrome b", "a - Google Chrome b"},
      {"", ""},
      {"bad \xff byte", "bad \uFFFD byte"},
      // Each byte that starts no well-formed sequence: cut, overlong, surrogate.
      {"a\xE2\x82", "a\uFFFD\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80z", "\uFFFD\uFFFD\uFFFDz"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(browser_window_title(raw), expected) << raw;
}

TEST(BrowserWindowTitle, AtMost511Utf16UnitsAreRead) {
  EXPECT_EQ(browser_window_title(std::string(600, 'a')), std::string(511, 'a'));
  std::string emoji = "\U0001F600";  // two UTF-16 units
  std::string many;
  for (int i = 0; i < 300; ++i) many += emoji;
  // 300 emoji need 600 UTF-16 units. The limit of 511 holds 255 whole pairs (510 units), and the
  // remaining unit would be half a pair, so it is dropped instead of becoming a broken character.
  EXPECT_EQ(browser_window_title(many).size(), 255 * emoji.size());
}

TEST(AddressFromBar, SchemeIsAddedOnlyToHostLikeValues) {
  EXPECT_EQ(address_from_bar("https://meet.google.com/a"), "https://meet.google.com/a");
  EXPECT_EQ(address_from_bar("http://x.test"), "http://x.test");
  EXPECT_EQ(address_from_bar("meet.google.com/abc-defg-hij"),
            "https://meet.google.com/abc-defg-hij");
  // A single word without a dot or a scheme is probably a search being typed, so it is passed on
  // unchanged and does not become an address.
  EXPECT_EQ(address_from_bar("searchword"), "searchword");
}

TEST(BrowserExecutable, IdentifiersMapToExecutables) {
  EXPECT_EQ(browser_executable("chrome.exe"), "chrome.exe");
  EXPECT_EQ(browser_executable("CHROME.EXE"), "chrome.exe");
  EXPECT_EQ(browser_executable("com.google.Chrome"), "chrome.exe");
  EXPECT_EQ(browser_executable("Microsoft Edge"), "msedge.exe");
  // Executable names are compared without regard to case, but the result has one fixed spelling,
  // here with a capital A.
  EXPECT_EQ(browser_executable("arc.exe"), "Arc.exe");
  EXPECT_EQ(browser_executable("company.thebrowser.Browser"), "Arc.exe");
  EXPECT_EQ(browser_executable("Chrome"), std::nullopt);  // other identifiers are exact
  EXPECT_EQ(browser_executable("zoom.exe"), std::nullopt);
}

// Meeting detection hands over the executable of a browser row of the meeting-application
// table; a browser missing here would lose its meeting address.
TEST(BrowserExecutable, AgreesWithTheMeetingApplicationTable) {
  for (const auto& app : audio::system_audio::meeting_apps()) {
    auto executable = browser_executable(app.process_file_name);
    if (app.is_browser) {
      // The comparison is exact, case included: a browser row spelled "arc.exe" would fail,
      // because the function returns "Arc.exe".
      EXPECT_EQ(executable, app.process_file_name);
    } else {
      EXPECT_EQ(executable, std::nullopt) << app.process_file_name;
    }
  }
}

class TabDetectionTest : public ::testing::Test {
 protected:
  TabDetectionTest() {
    processes.add_process(100, "chrome.exe");
    // A second Chrome process with different casing shows that process names are matched
    // case-insensitively; window 5 in the first test depends on it.
    processes.add_process(101, "CHROME.exe");
    processes.add_process(200, "firefox.exe");
  }
  std::vector<BrowserTab> detect(std::string_view identifier = "chrome.exe") {
    return detect_tab_urls(identifier, {windows, processes, automation});
  }

  // Members are built in this order and destroyed in reverse, so the capture is in place before
  // the simulators exist and outlives them.
  test_support::LogCapture logs;
  os::processes::SimProcessTable processes;
  os::processes::SimWindowList windows;
  os::ui_automation::SimUiAutomation automation;
};

TEST_F(TabDetectionTest, EveryVisibleWindowOfTheBrowserGivesItsAddressFrontToBack) {
  // Only windows 1 and 5 qualify: 2 belongs to another browser, 3 is hidden and 4 has no owning
  // process. The result keeps the list's order, and the log counts the two that remain.
  windows.set_windows({
      {1, 100, true, "Standup - Google Chrome"},
      {2, 200, true, "Other browser - Mozilla Firefox"},
      {3, 100, false, "Hidden - Google Chrome"},
      {4, 0, true, "No owner"},
      {5, 101, true, "Docs - Google Chrome"},
  });
  automation.set_edits(1, {EditControl{"Address and search bar", "meet.google.com/abc-defg-hij"}});
  automation.set_edits(3, {EditControl{"Address and search bar", "https://hidden.test"}});
  automation.set_edits(5, {EditControl{"Address and search bar", "https://docs.test/x"}});
  EXPECT_EQ(detect(), (std::vector<BrowserTab>{{"https://meet.google.com/abc-defg-hij", "Standup"},
                                               {"https://docs.test/x", "Docs"}}));
  EXPECT_TRUE(
      logs.has(log::Level::Info, "[tab_detection] Found 2 visible windows for 'chrome.exe'"));
  // The automation session must be closed again by the time the call returns.
  EXPECT_EQ(automation.open_sessions(), 0);
}

TEST_F(TabDetectionTest, PhaseOneByNameThenPhaseTwoByScheme) {
  // Window 1 is settled by a control's name, window 2 only by a value that starts with a scheme,
  // and window 3 by neither, so it yields no tab.
  windows.set_windows({{1, 100, true, "A"}, {2, 100, true, "B"}, {3, 100, true, "C"}});
  // An address bar with no value does not end the search; an unfetchable element keeps its index.
  automation.set_edits(1, {EditControl{"Address bar", std::nullopt}, std::nullopt,
                           EditControl{"Search", "https://typed.test/secret"},
                           EditControl{"LOCATION BAR", "https://found.test/a?k=v"}});
  // No name here suggests an address bar, so the second phase takes the first value with a scheme
  // and never gets to the third control.
  automation.set_edits(
      2, {EditControl{"Message", "hello"}, EditControl{"Comment", "https://second.test/?t=1"},
          EditControl{"Other", "https://third.test"}});
  automation.set_edits(3, {EditControl{"Message", "hello"}});
  EXPECT_EQ(detect(), (std::vector<BrowserTab>{{"https://found.test/a?k=v", "A"},
                                               {"https://second.test/?t=1", "B"}}));
  EXPECT_TRUE(
      logs.has(log::Level::Info, "[tab_detection] Edit[3] name='LOCATION BAR' value='<24 bytes>'"));
  EXPECT_TRUE(logs.has(log::Level::Info,
                       "[tab_detection] Phase 1 matched address bar: https://found.test/a"));
  EXPECT_TRUE(
      logs.has(log::Level::Info, "[tab_detection] Phase 2 matched URL: https://second.test/"));
  EXPECT_TRUE(
      logs.has(log::Level::Info, "[tab_detection] No address bar URL found in this window"));
  // What the user typed into other fields never reaches the log.
  EXPECT_FALSE(logs.contains("typed.test"));
  EXPECT_FALSE(logs.contains("hello"));
  EXPECT_FALSE(logs.contains("k=v"));
}

TEST_F(TabDetectionTest, FailuresSkipWindowsOrEndEarly) {
  windows.set_windows({{1, 100, true, "A"}, {2, 100, true, "B"}, {3, 100, true, "C"}});
  // Both kinds of failure skip just their own window, so the third is still read. An element
  // failure is logged with the window's title; a search failure is passed over silently.
  automation.fail_window(1, {EditSearchError::Kind::Element, "element not available"});
  automation.fail_window(2, {EditSearchError::Kind::Search, "search failed"});
  automation.set_edits(3, {EditControl{"Address bar", "https://c.test"}});
  EXPECT_EQ(detect(), (std::vector<BrowserTab>{{"https://c.test", "C"}}));
  EXPECT_TRUE(logs.has(log::Level::Info,
                       "[tab_detection] ElementFromHandle failed for 'A': element not available"));
  EXPECT_FALSE(logs.contains("search failed"));

  EXPECT_TRUE(detect("netscape").empty());
  EXPECT_TRUE(logs.has(log::Level::Warn, "Unknown browser identifier: netscape"));

  // Window 3 still has a readable address at this point, so the empty results come from the
  // failure to open automation. The two stages are told apart only by their error records.
  automation.fail_open(OpenError{OpenError::Stage::Init, "no apartment"});
  EXPECT_TRUE(detect().empty());
  automation.fail_open(OpenError{OpenError::Stage::Create, "no automation"});
  EXPECT_TRUE(detect().empty());
  EXPECT_TRUE(logs.has(log::Level::Error, "COM init failed for tab detection: no apartment"));
  EXPECT_TRUE(logs.has(log::Level::Error, "Failed to create IUIAutomation: no automation"));
}

// A Wayland desktop lists no windows of other programs; the accessibility service's own list of
// the browser's windows stands in, and only then.
TEST_F(TabDetectionTest, WithoutListedWindowsTheAccessibilityServicesOwnAreRead) {
  // The window list is not empty, but nothing in it belongs to Chrome; the fallback therefore
  // depends on the requested browser's windows, not on the whole list.
  windows.set_windows({{1, 200, true, "Other browser - Mozilla Firefox"}});
  // Windows from the fallback are filtered by visibility too, which is why the log counts one and
  // not two.
  automation.set_program_windows(100, {{11, 100, true, "Standup - Google Chrome"},
                                       {12, 100, false, "Hidden - Google Chrome"}});
  automation.set_program_windows(200, {{21, 200, true, "Firefox's own"}});
  automation.set_program_windows(300, {{31, 300, true, "Unknown program"}});
  automation.set_edits(11, {EditControl{"Address and search bar", "meet.google.com/abc-defg-hij"}});
  automation.set_edits(12, {EditControl{"Address and search bar", "https://hidden.test"}});
  EXPECT_EQ(detect(),
            (std::vector<BrowserTab>{{"https://meet.google.com/abc-defg-hij", "Standup"}}));
  EXPECT_TRUE(
      logs.has(log::Level::Info, "[tab_detection] Found 1 visible windows for 'chrome.exe'"));

  // The accessibility service still offers window 11, yet only the listed window is returned: the
  // two sources are never merged.
  windows.set_windows({{1, 100, true, "Docs - Google Chrome"}});
  automation.set_edits(1, {EditControl{"Address and search bar", "https://docs.test/"}});
  EXPECT_EQ(detect(), (std::vector<BrowserTab>{{"https://docs.test/", "Docs"}}));
}

TEST_F(TabDetectionTest, ABrowserThatShowsNoAddressIsSaidOnceWithTheReason) {
  windows.set_windows({{1, 100, true, "A"}, {2, 100, true, "B"}, {3, 200, true, "C"}});
  const EditSearchError off{EditSearchError::Kind::NotExposed, "its accessibility is off"};
  automation.fail_window(1, off);
  automation.fail_window(2, off);
  automation.fail_window(3, off);
  TabSources sources{windows, processes, automation};
  // The second round repeats the same failures with the same sources and must add no record, so
  // each browser ends with a count of one.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(detect_tab_urls("chrome.exe", sources).empty());
    EXPECT_TRUE(detect_tab_urls("firefox.exe", sources).empty());
    EXPECT_TRUE(detect_tab_urls("brave.exe", sources).empty());
  }
  EXPECT_EQ(logs.count_exact("[tab_detection] No address can be read from the windows of "
                             "chrome.exe: its accessibility is off"),
            1u);
  EXPECT_EQ(logs.count_exact("[tab_detection] No address can be read from the windows of "
                             "firefox.exe: its accessibility is off"),
            1u);
  // Brave has no window in either source, so its record gives a different reason from the two
  // browsers whose windows refuse to show their controls.
  EXPECT_EQ(logs.count_exact("[tab_detection] No address can be read from the windows of "
                             "brave.exe: no window of it is listed"),
            1u);
  // Hidden controls are reported once per browser and must not also produce the per-window failure
  // record.
  EXPECT_FALSE(logs.contains("ElementFromHandle failed"));

  // A browser of which one window shows its controls is not said to show nothing.
  TabSources fresh{windows, processes, automation};
  windows.set_windows({{4, 100, true, "D"}, {1, 100, true, "A"}});
  automation.set_edits(4, {EditControl{"Search", "typed"}});
  EXPECT_TRUE(detect_tab_urls("chrome.exe", fresh).empty());
  // The count of one is the record left by the earlier rounds. Window 1 still fails, but window 4
  // exposes a control, so this call adds nothing even though it finds no address.
  EXPECT_EQ(logs.count_containing("No address can be read from the windows of chrome.exe"), 1u);
}

}  // namespace
}  // namespace murmurscope::platform::tabs

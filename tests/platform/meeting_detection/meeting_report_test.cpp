/*
 * Checks how a started or ended audio session becomes a meeting event: the timestamp text, the
 * lookup from program name to app, and the payload and log lines of a whole report. The fixture
 * feeds report_session_change simulated processes, windows and address fields with a fixed clock,
 * and keeps each emitted event as one line of text. Two maps outlive the single calls: the names
 * of started processes, which a later end relies on, and the program names that streams give. A
 * test therefore sets up its desktop first and then reports a start before its end.
 */
#include "platform/meeting_detection/meeting_report.h"

#include <gtest/gtest.h>

#include "os/processes/sim/sim_process_table.h"
#include "os/processes/sim/sim_window_list.h"
#include "os/ui_automation/sim/sim_ui_automation.h"
#include "platform/audio/system_audio/meeting_apps.h"
#include "platform/meeting_detection/capture_devices.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::platform::meeting_detection {
namespace {

using namespace std::chrono;
using os::ui_automation::EditControl;

TEST(MeetingTimestamp, FractionDigitsFollowThePrecision) {
  // Whole seconds, so the digits after the point come from the added fraction alone.
  const sys_seconds base = sys_days{year{2025} / 3 / 4} + 9h + 5min + 7s;
  const std::pair<system_clock::duration, const char*> cases[] = {
      {0ns, "2025-03-04 09:05:07 UTC"},
      {123ms, "2025-03-04 09:05:07.123 UTC"},
      {1ms, "2025-03-04 09:05:07.001 UTC"},
      {123456us, "2025-03-04 09:05:07.123456 UTC"},
      {123456700ns, "2025-03-04 09:05:07.123456700 UTC"},
      {1ns, "2025-03-04 09:05:07.000000001 UTC"},
  };
  // Digits come in groups of three, as few as lose nothing: 123ms gives .123, while 123456700ns
  // needs all nine because six would drop the 700. Leading zeros stay, so 1ms is .001.
  for (const auto& [fraction, expected] : cases)
    EXPECT_EQ(meeting_timestamp(base + fraction), expected);
}

TEST(MeetingAppTable, LookupIgnoresAsciiCaseOnly) {
  using audio::system_audio::find_meeting_app;
  // A null id means no match is expected: the name must be whole, with its extension and without a
  // trailing space, and a non-ASCII letter is not folded to a plain one.
  const std::pair<const char*, const char*> cases[] = {
      {"zoom.exe", "zoom"},     {"ZOOM.EXE", "zoom"},   {"ms-teams.exe", "teams"},
      {"msteams.exe", "teams"}, {"ARC.exe", "arc"},     {"perplexity.exe", "Perplexity"},
      {"zoom", nullptr},        {"zoom.exe ", nullptr}, {"zo\xc3\xb6m.exe", nullptr},
  };
  for (const auto& [name, app_id] : cases) {
    auto app = find_meeting_app(name);
    if (!app_id) {
      EXPECT_FALSE(app) << name;
      // There is no entry to read the id from.
      continue;
    }
    ASSERT_TRUE(app) << name;
    EXPECT_EQ(app->app_id, app_id) << name;
  }
  // Adding or removing a table row means changing this count.
  EXPECT_EQ(audio::system_audio::meeting_apps().size(), 13u);
  EXPECT_EQ(find_meeting_app("msteams.exe")->display_name, "Microsoft Teams");
}

class MeetingReportTest : public ::testing::Test {
 protected:
  MeetingReportTest() {
    processes.add_process(4242, "Murmurscope.exe");
    processes.add_process(100, "slack.exe");
    processes.add_process(200, "chrome.exe");
    processes.add_process(300, "notepad.exe");
    processes.add_process(400, "msedge.exe");
    // Listed but without a name, unlike pid 999, which the tests use without ever adding it.
    processes.add_process(500, std::nullopt);
  }

  void report(std::uint32_t pid, bool started) {
    // Built anew for each call, so what an end knows of its start can only come through the two
    // maps passed by pointer.
    ReportContext context{processes,
                          {windows, processes, automation},
                          matcher,
                          [] { return sys_days{year{2025} / 3 / 4} + 9h + 5min + 7s + 123ms; },
                          [this](std::string_view event, const nlohmann::ordered_json& payload) {
                            // ordered_json keeps the keys in insertion order, which lets the tests
                            // compare the payload as text.
                            emitted.push_back(std::string(event) + " " + payload.dump());
                          },
                          &started_names,
                          &programs};
    report_session_change(context, pid, started, "Murmurscope.exe");
  }

  test_support::LogCapture logs;
  os::processes::SimProcessTable processes;
  os::processes::SimWindowList windows;
  os::ui_automation::SimUiAutomation automation;
  tabs::MeetingUrlMatcher matcher{{"meet.google.com", "app.zoom.us", "teams.live.com"}};
  std::vector<std::string> emitted;
  // Filled by a reported start and emptied by its end.
  StartedProcessNames started_names;
  StreamPrograms programs;
};

TEST_F(MeetingReportTest, ANativeMeetingAppGivesItsRowAndNoAddress) {
  report(100, true);
  report(100, false);
  // The full text is compared, so renaming or reordering a payload key fails here. Without an
  // address, platformId is the app's own id.
  EXPECT_EQ(emitted, (std::vector<std::string>{
                         R"(meeting-started {"id":"100","appName":"Slack","bundleId":"",)"
                         R"("timestamp":"2025-03-04 09:05:07.123 UTC","platformId":"slack",)"
                         R"("meetingUrl":null})",
                         R"(meeting-ended {"id":"100","appName":"Slack","bundleId":"",)"
                         R"("timestamp":"2025-03-04 09:05:07.123 UTC","platformId":"slack",)"
                         R"("meetingUrl":null})"}));
  EXPECT_TRUE(logs.has(log::Level::Info, "Session for Slack (slack.exe) is: true"));
  EXPECT_TRUE(logs.has(log::Level::Info, "Session for Slack (slack.exe) is: false"));
  EXPECT_TRUE(logs.has(log::Level::Info, "PlatformID: slack\nMeeting url: (none)"));
}

TEST_F(MeetingReportTest, OnlyTheFrontBrowserWindowIsMatched) {
  // The list runs from front to back, and the first number is the window handle that set_edits
  // refers to.
  windows.set_windows({{1, 200, true, "Call - Google Chrome"}, {2, 200, true, "Mail"}});
  automation.set_edits(
      1, {EditControl{"Address and search bar", "meet.google.com/abc-defg-hij?pli=1"}});
  automation.set_edits(2, {EditControl{"Address and search bar", "https://mail.test"}});
  report(200, true);
  // Same windows, other order: the meeting address is still open in window 1, but Mail is now in
  // front. The end looks again instead of repeating the start's address, so it carries "chrome"
  // and null.
  windows.set_windows({{2, 200, true, "Mail"}, {1, 200, true, "Call - Google Chrome"}});
  report(200, false);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_NE(
      emitted[0].find(
          R"("platformId":"google-meet","meetingUrl":"https://meet.google.com/abc-defg-hij?pli=1"})"),
      std::string::npos);
  EXPECT_NE(emitted[1].find(R"("appName":"Google Chrome")"), std::string::npos);
  EXPECT_NE(emitted[1].find(R"("platformId":"chrome","meetingUrl":null})"), std::string::npos);
  EXPECT_TRUE(logs.has(log::Level::Info, "Browser detected: Google Chrome"));
  // The query can hold a passcode: log lines carry the address without it.
  EXPECT_TRUE(
      logs.has(log::Level::Info,
               "PlatformID: google-meet\nMeeting url: https://meet.google.com/abc-defg-hij"));
  EXPECT_FALSE(logs.contains("pli=1"));
}

TEST_F(MeetingReportTest, AMeetingAppThatQuitEndsItsMeeting) {
  report(100, true);
  // From here the process table can no longer name pid 100; the end has to use the name kept from
  // the start.
  processes.remove_process(100);
  report(100, false);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_TRUE(emitted[1].starts_with(R"(meeting-ended {"id":"100","appName":"Slack")"));
  // Only once, and only for a start that was reported.
  report(100, false);
  processes.add_process(600, "zoom.exe");
  processes.remove_process(600);
  report(600, false);
  EXPECT_EQ(emitted.size(), 2u);
  // A name left behind could be taken for that of a later process given the same pid.
  EXPECT_TRUE(started_names.empty());
}

TEST_F(MeetingReportTest, ABrowserWithoutWindowsGivesItsOwnId) {
  // No window is set, so there is no address to match and the id falls back to the browser's own,
  // "edge".
  report(400, true);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_NE(emitted[0].find(R"("appName":"Microsoft Edge")"), std::string::npos);
  EXPECT_NE(emitted[0].find(R"("platformId":"edge","meetingUrl":null})"), std::string::npos);
}

TEST_F(MeetingReportTest, OwnUnknownAndUnidentifiedProcessesEmitNothing) {
  report(4242, true);  // our own recording
  // Our own process is skipped without a log line at any level; this must be checked before the
  // next reports add theirs.
  EXPECT_TRUE(logs.records().empty());
  report(500, true);  // unreadable
  report(999, true);  // gone
  report(300, true);
  EXPECT_TRUE(emitted.empty());
  EXPECT_EQ(logs.messages(log::Level::Info),
            (std::vector<std::string>{
                "Ignoring audio session of pid 500: its process cannot be read and its stream "
                "names no program",
                "Ignoring audio session of pid 999: its process cannot be read and its stream "
                "names no program",
                "Ignoring audio session for unregistered process: notepad.exe"}));
}

TEST_F(MeetingReportTest, AProcessNotOursToReadIsKnownByWhatItsStreamSays) {
  // A stream can give its program in either of two places, and one is enough: pid 500 fills the
  // first, pid 999 the second.
  programs[500] = {"zoom.exe", std::nullopt};
  programs[999] = {std::nullopt, "slack.exe"};
  report(500, true);
  report(999, true);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_TRUE(emitted[0].starts_with(R"(meeting-started {"id":"500","appName":"Zoom")"));
  EXPECT_TRUE(emitted[1].starts_with(R"(meeting-started {"id":"999","appName":"Slack")"));
  EXPECT_TRUE(logs.contains(
      "Audio session of pid 500 is not a process we can read; its stream names zoom.exe"));
  // Its end is the meeting's, whatever the stream says by then.
  programs.clear();
  // Neither the process table nor the stream names pid 500 now, so "Zoom" can only come from the
  // remembered start.
  report(500, false);
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_TRUE(emitted[2].starts_with(R"(meeting-ended {"id":"500","appName":"Zoom")"));
}

}  // namespace
}  // namespace murmurscope::platform::meeting_detection

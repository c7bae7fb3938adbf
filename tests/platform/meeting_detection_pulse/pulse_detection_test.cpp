#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <signal.h>

#include "os/audio/pulse/pulse_audio_system.h"
#include "os/processes/linux/proc_process_table.h"
#include "os/ui_automation/linux/null_ui_automation.h"
#include "platform/meeting_detection/meeting_detection.h"
#include "shell/headless/headless_app_fixture.h"
#include "support/event_recorder/event_recorder.h"
#include "support/eventually/eventually.h"
#include "support/log_capture/log_capture.h"
#include "support/pulse/private_pulse_server.h"

namespace murmurscope::platform::meeting_detection {
namespace {

using namespace std::chrono_literals;

// The detector against a private PulseAudio daemon, in real time: a microphone ("deskmic", a
// null source) and pacat copies recording from it under the names of real programs.
class PulseDetectionTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { server_.reset(); }

  // Started here rather than for the suite, so that a daemon that cannot start fails the test.
  void SetUp() override {
    if (!server_) {
      auto started = test_support::PrivatePulseServer::start();
      ASSERT_TRUE(started) << started.error();
      server_ = std::move(*started);
      ASSERT_NO_FATAL_FAILURE(load_desk_mic());
    }
    app = harness.start(harness.builder());
    events.emplace(app,
                   std::initializer_list<std::string_view>{"meeting-started", "meeting-ended"});
    DetectionServices services{
        std::make_shared<os::audio::pulse::PulseAudioSystem>(server_->server()),
        std::make_shared<os::processes::ProcProcessTable>(),
        std::make_shared<os::processes::NoWindows>(),
        std::make_shared<os::ui_automation::NullUiAutomation>(),
        std::make_shared<tabs::MeetingUrlMatcher>(
            tabs::MeetingHosts{"meet.google.com", "app.zoom.us", "teams.live.com"})};
    auto started = harness.runtime->spawn_future(start_meeting_detection(app, services));
    ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
    detector = app.try_state<MeetingDetector>();
    ASSERT_TRUE(detector && detector->has_thread()) << logs.text();
  }
  void TearDown() override {
    if (!detector) return;
    detector->stop();
    EXPECT_TRUE(detector->join_for(10s));
  }

  static void load_desk_mic() {
    auto loaded = server_->pactl(
        {"load-module", "module-null-source", "source_name=deskmic", "description=DeskMic"});
    ASSERT_TRUE(loaded) << loaded.error();
  }

  // The index of the server's only source-output: the recorder's.
  std::string source_output_of_recorder() {
    auto outputs = server_->pactl({"list", "short", "source-outputs"});
    if (!outputs) return {};
    std::istringstream lines(*outputs);
    std::string line;
    std::getline(lines, line);
    return line.substr(0, line.find('\t'));
  }

  static inline std::unique_ptr<test_support::PrivatePulseServer> server_;
  test_support::LogCapture logs;
  shell::testing::HeadlessApp harness;
  shell::AppHandle app;
  std::optional<test_support::EventRecorder> events;
  std::shared_ptr<MeetingDetector> detector;
};

TEST_F(PulseDetectionTest, ARecordingMeetingAppStartsAMeetingThatEndsAfterTheGrace) {
  auto recorder = server_->record("deskmic", "zoom");
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(events->wait_for("meeting-started", 15s)) << logs.text();
  auto started = nlohmann::json::parse(events->events().front().second);
  EXPECT_EQ(started["id"], std::to_string(recorder->pid()));
  EXPECT_EQ(started["appName"], "Zoom");
  EXPECT_EQ(started["platformId"], "zoom");

  // The stream leaves the microphone while its process lives (stopped, it cannot react): moved
  // to a sink's monitor, which is not a microphone.
  ASSERT_EQ(::kill(recorder->pid(), SIGSTOP), 0);
  std::string output;
  ASSERT_TRUE(
      test_support::eventually([&] { return !(output = source_output_of_recorder()).empty(); }));
  auto closed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(server_->pactl({"move-source-output", output, "micfeed.monitor"}));
  ASSERT_TRUE(events->wait_for("meeting-ended", 20s)) << logs.text();
  EXPECT_GE(std::chrono::steady_clock::now() - closed_at, 5s);
  EXPECT_EQ(events->count("meeting-started"), 1u);
  EXPECT_EQ(events->count("meeting-ended"), 1u);
}

TEST_F(PulseDetectionTest, ARecorderThatEndsEndsItsMeetingAtOnce) {
  auto recorder = server_->record("deskmic", "zoom");
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(events->wait_for("meeting-started", 15s)) << logs.text();
  *recorder = test_support::ChildProcess();  // killed and reaped
  ASSERT_TRUE(events->wait_for("meeting-ended", 10s)) << logs.text();
  EXPECT_EQ(events->count("meeting-started"), 1u);
}

TEST_F(PulseDetectionTest, AnotherRecorderIsLoggedAsIgnored) {
  auto recorder = server_->record("deskmic", "voice-memo");
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains("Ignoring audio session for unregistered process: voice-memo"); },
      15s));
  EXPECT_EQ(events->count("meeting-started"), 0u);
}

TEST_F(PulseDetectionTest, DetectionGoesOnAfterTheServerRestarts) {
  server_->kill_daemon();
  ASSERT_TRUE(test_support::eventually(
      [&] {
        return logs.contains("Meeting detection lost capture device: deskmic") &&
               logs.contains("Failed to list capture devices: ");
      },
      15s))
      << logs.text();
  ASSERT_TRUE(server_->launch_daemon());
  ASSERT_NO_FATAL_FAILURE(load_desk_mic());

  auto recorder = server_->record("deskmic", "zoom");
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(events->wait_for("meeting-started", 30s)) << logs.text();
  EXPECT_EQ(nlohmann::json::parse(events->events().front().second)["id"],
            std::to_string(recorder->pid()));
  EXPECT_EQ(logs.count_exact("Meeting detection watching capture device: DeskMic"), 2u);
  EXPECT_FALSE(logs.contains("too many consecutive errors"));
}

TEST_F(PulseDetectionTest, EachMicrophoneGetsItsOwnRecordersAndAMonitorNone) {
  auto module = server_->pactl(
      {"load-module", "module-null-source", "source_name=headmic", "description=HeadMic"});
  ASSERT_TRUE(module) << module.error();
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains("Meeting detection watching capture device: HeadMic"); }, 15s));
  // What plays is no microphone: a recorder of a sink's monitor is nobody's meeting.
  auto listener = server_->record("micfeed.monitor", "discord");
  ASSERT_TRUE(listener) << listener.error();
  ASSERT_TRUE(test_support::eventually([&] { return !source_output_of_recorder().empty(); }));
  auto zoom = server_->record("deskmic", "zoom");
  auto slack = server_->record("headmic", "slack");
  ASSERT_TRUE(zoom && slack);
  ASSERT_TRUE(test_support::eventually([&] { return events->count("meeting-started") == 2; }, 15s))
      << logs.text();
  std::map<std::string, std::string> started;
  for (const auto& [name, payload] : events->events()) {
    auto json = nlohmann::json::parse(payload);
    started[json["appName"]] = json["id"];
  }
  EXPECT_EQ(started, (std::map<std::string, std::string>{{"Slack", std::to_string(slack->pid())},
                                                         {"Zoom", std::to_string(zoom->pid())}}));
  std::string index = *module;
  index.erase(index.find_last_not_of(" \n") + 1);
  EXPECT_TRUE(server_->pactl({"unload-module", index}));
}

}  // namespace
}  // namespace murmurscope::platform::meeting_detection

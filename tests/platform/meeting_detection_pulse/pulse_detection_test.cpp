#include <algorithm>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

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

using test_support::AudioServerKind;

// The detector against a private audio server (PulseAudio, then PipeWire), in real time: a
// microphone ("deskmic", a real source) and pacat copies recording from it under the names of
// real programs.
class PulseDetectionTest : public ::testing::TestWithParam<AudioServerKind> {
 protected:
  static void TearDownTestSuite() { servers_.clear(); }

  // Started here rather than for the suite, so that a server that cannot start fails the test.
  void SetUp() override {
    auto& server = servers_[GetParam()];
    if (!server) {
      auto started = test_support::PrivatePulseServer::start(GetParam());
      ASSERT_TRUE(started) << started.error();
      server = std::move(*started);
      ASSERT_NO_FATAL_FAILURE(load_mic(*server, "deskmic", "DeskMic"));
    }
    server_ = server.get();
    app = harness.start(harness.builder());
    events.emplace(app,
                   std::initializer_list<std::string_view>{"meeting-started", "meeting-ended"});
  }
  // Starts detection; `expect_running`: it must have its thread.
  void start_detection() {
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

  // A real input (not a monitor) named `name`.
  static void load_mic(test_support::PrivatePulseServer& server, const std::string& name,
                       const std::string& description) {
    auto loaded = server.pactl({"load-module", "module-remap-source", "master=headset.monitor",
                                "source_name=" + name,
                                "source_properties=device.description=" + description});
    ASSERT_TRUE(loaded) << loaded.error();
  }

  // The index of the source named `name`, and that of the source a source-output records from.
  std::string source_index(const std::string& name) { return column_of("sources", 1, name, 0); }
  std::string source_of_output(const std::string& output) {
    return column_of("source-outputs", 0, output, 1);
  }
  // Of `pactl list short <what>`, column `wanted` of the line whose column `key` is `value`.
  std::string column_of(const std::string& what, std::size_t key, const std::string& value,
                        std::size_t wanted) {
    auto listing = server_->pactl({"list", "short", what});
    if (!listing) return {};
    std::istringstream lines(*listing);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> columns;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
      if (columns.size() > std::max(key, wanted) && columns[key] == value) return columns[wanted];
    }
    return "-";
  }

  // The index of the source-output of process `pid`.
  std::string source_output_of(pid_t pid) {
    auto outputs = server_->pactl({"list", "source-outputs"});
    if (!outputs) return {};
    std::istringstream lines(*outputs);
    std::string index;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("Source Output #")) index = line.substr(15);
      if (line.find("application.process.id = \"" + std::to_string(pid) + "\"") != line.npos)
        return index;
    }
    return {};
  }

  static inline std::map<AudioServerKind, std::unique_ptr<test_support::PrivatePulseServer>>
      servers_;
  test_support::PrivatePulseServer* server_ = nullptr;
  test_support::LogCapture logs;
  test_support::HeadlessApp harness;
  shell::AppHandle app;
  std::optional<test_support::EventRecorder> events;
  std::shared_ptr<MeetingDetector> detector;
};

INSTANTIATE_TEST_SUITE_P(Servers, PulseDetectionTest,
                         ::testing::Values(AudioServerKind::PulseAudio, AudioServerKind::PipeWire),
                         [](const auto& kind) {
                           return test_support::audio_server_name(kind.param);
                         });

TEST_P(PulseDetectionTest, ARecordingMeetingAppStartsAMeetingThatEndsAfterTheGrace) {
  ASSERT_NO_FATAL_FAILURE(start_detection());
  auto recorder = server_->record("deskmic", "zoom");
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(events->wait_for("meeting-started", 15s)) << logs.text();
  auto started = nlohmann::json::parse(events->events().front().second);
  EXPECT_EQ(started["id"], std::to_string(recorder->pid()));
  EXPECT_EQ(started["appName"], "Zoom");
  EXPECT_EQ(started["platformId"], "zoom");

  // The stream leaves the microphone while its process lives (stopped, it cannot react): moved
  // to a sink's monitor, which is not a microphone. PipeWire's pulse server (0.3.65) does not
  // move the stream of a stopped client (the move answers success, the stream stays, also once
  // the client goes on): there the client runs.
  if (GetParam() == AudioServerKind::PulseAudio) {
    ASSERT_EQ(::kill(recorder->pid(), SIGSTOP), 0);
  }
  std::string output;
  ASSERT_TRUE(test_support::eventually(
      [&] { return !(output = source_output_of(recorder->pid())).empty(); }));
  auto closed_at = std::chrono::steady_clock::now();
  // PipeWire's session manager may link the stream back to the source its client asked for:
  // the move is made again until it holds.
  ASSERT_TRUE(test_support::eventually(
      [&] {
        if (!server_->pactl({"move-source-output", output, "micfeed.monitor"})) return false;
        std::this_thread::sleep_for(200ms);
        return source_of_output(output) == source_index("micfeed.monitor");
      },
      15s));
  ASSERT_TRUE(events->wait_for("meeting-ended", 20s)) << logs.text();
  EXPECT_GE(std::chrono::steady_clock::now() - closed_at, 5s);
  EXPECT_EQ(events->count("meeting-started"), 1u);
  EXPECT_EQ(events->count("meeting-ended"), 1u);
}

TEST_P(PulseDetectionTest, AMeetingStillEndsAfterItsDeviceWasBrieflyLost) {
  ASSERT_NO_FATAL_FAILURE(start_detection());
  auto recorder = server_->record("deskmic", "zoom");
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(events->wait_for("meeting-started", 15s)) << logs.text();
  // A server too slow to answer (as under load) loses the device for a poll; it is watched
  // again with a new session manager.
  ASSERT_EQ(::kill(server_->daemon_pid(), SIGSTOP), 0);
  const bool lost = test_support::eventually(
      [&] { return logs.contains("Meeting detection lost capture device: deskmic"); }, 15s);
  ASSERT_EQ(::kill(server_->daemon_pid(), SIGCONT), 0);
  ASSERT_TRUE(lost) << logs.text();
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.count_exact("Meeting detection watching capture device: DeskMic") >= 2; },
      15s))
      << logs.text();
  *recorder = test_support::ChildProcess();  // killed and reaped
  ASSERT_TRUE(events->wait_for("meeting-ended", 15s)) << logs.text();
  EXPECT_EQ(events->count("meeting-started"), 1u);
}

TEST_P(PulseDetectionTest, ARecorderThatEndsEndsItsMeetingAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_detection());
  auto recorder = server_->record("deskmic", "zoom");
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(events->wait_for("meeting-started", 15s)) << logs.text();
  *recorder = test_support::ChildProcess();  // killed and reaped
  ASSERT_TRUE(events->wait_for("meeting-ended", 10s)) << logs.text();
  EXPECT_EQ(events->count("meeting-started"), 1u);
}

TEST_P(PulseDetectionTest, AnotherRecorderIsLoggedAsIgnored) {
  ASSERT_NO_FATAL_FAILURE(start_detection());
  auto recorder = server_->record("deskmic", "voice-memo");
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains("Ignoring audio session for unregistered process: voice-memo"); },
      15s));
  EXPECT_EQ(events->count("meeting-started"), 0u);
}

TEST_P(PulseDetectionTest, DetectionResumesAfterTheServerWasAwayAndEndsTheMeetingsItTook) {
  ASSERT_NO_FATAL_FAILURE(start_detection());
  auto before = server_->record("deskmic", "zoom");
  ASSERT_TRUE(before) << before.error();
  ASSERT_TRUE(events->wait_for("meeting-started", 15s)) << logs.text();
  // The server dies; the meeting app lives on without its capture.
  server_->kill_daemon();
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains("Meeting detection lost capture device: deskmic"); }, 15s));
  std::this_thread::sleep_for(30s);  // the absence the detector must outlast
  ASSERT_TRUE(server_->launch_daemon());
  ASSERT_NO_FATAL_FAILURE(load_mic(*server_, "deskmic", "DeskMic"));
  ASSERT_TRUE(events->wait_for("meeting-ended", 20s)) << logs.text();
  EXPECT_EQ(nlohmann::json::parse(events->events().back().second)["id"],
            std::to_string(before->pid()));

  auto after = server_->record("deskmic", "zoom");
  ASSERT_TRUE(after) << after.error();
  ASSERT_TRUE(test_support::eventually([&] { return events->count("meeting-started") == 2; }, 20s))
      << logs.text();
  EXPECT_EQ(nlohmann::json::parse(events->events().back().second)["id"],
            std::to_string(after->pid()));
  EXPECT_FALSE(logs.contains("too many consecutive errors"));
}

TEST_P(PulseDetectionTest, ADetectorStartedBeforeTheServerFindsItsMeetings) {
  server_->kill_daemon();
  ASSERT_NO_FATAL_FAILURE(start_detection());
  ASSERT_TRUE(server_->launch_daemon());
  ASSERT_NO_FATAL_FAILURE(load_mic(*server_, "deskmic", "DeskMic"));
  auto recorder = server_->record("deskmic", "zoom");
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(events->wait_for("meeting-started", 20s)) << logs.text();
}

TEST_P(PulseDetectionTest, ASandboxedMeetingAppIsKnownByItsStream) {
  ASSERT_NO_FATAL_FAILURE(start_detection());
  // As a Flatpak app does: the pid of its own namespace, which is not a process of ours.
  auto recorder = server_->record("deskmic", "zoom", {"--property=application.process.id=1"});
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(events->wait_for("meeting-started", 15s)) << logs.text();
  auto started = nlohmann::json::parse(events->events().front().second);
  EXPECT_EQ(started["id"], "1");
  EXPECT_EQ(started["appName"], "Zoom");
  EXPECT_TRUE(
      logs.contains("Audio session of pid 1 is not a process we can read; its stream "
                    "names zoom.exe"));
}

TEST_P(PulseDetectionTest, EachMicrophoneGetsItsOwnRecordersAndAMonitorNone) {
  ASSERT_NO_FATAL_FAILURE(start_detection());
  auto module =
      server_->pactl({"load-module", "module-remap-source", "master=headset.monitor",
                      "source_name=headmic", "source_properties=device.description=HeadMic"});
  ASSERT_TRUE(module) << module.error();
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains("Meeting detection watching capture device: HeadMic"); }, 15s));
  // What plays is no microphone: a recorder of a sink's monitor is nobody's meeting.
  auto listener = server_->record("micfeed.monitor", "discord");
  ASSERT_TRUE(listener) << listener.error();
  ASSERT_TRUE(test_support::eventually([&] { return !source_output_of(listener->pid()).empty(); }));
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

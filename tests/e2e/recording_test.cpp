// Recordings of a signed-in user, started and stopped through the windows: a new capture from
// the search window, stopped with the widget's button; its transcript (turns of both sources from
// the realtime stand-in) and meeting log reach the service, and the capture is completed.
#include <cmath>
#include <csignal>
#include <set>

#include <fmt/format.h>

#include "e2e/support/e2e_test.h"
#include "os/audio/sim/sim_signal.h"

namespace murmurscope::e2e {
namespace {

using nlohmann::json;
using Records = std::vector<test_support::RealtimeConnectionRecord>;

std::string turn(std::string_view text, int start_ms, int end_ms) {
  return fmt::format(
      R"({{"type":"Turn","turn_order":1,"transcript":"{}","end_of_turn":true,"words":[{{"start":{},"end":{}}}]}})",
      text, start_ms, end_ms);
}

class RecordingTest : public E2eTest {
 protected:
  // Both sources stream to the realtime stand-in; each says one sentence.
  void both_sources_speak() {
    ASSERT_TRUE(realtime_->wait_until(
        [](const Records& records) {
          std::size_t streaming = 0;
          for (const auto& r : records) streaming += r.upgraded && r.binary_bytes > 0;
          return streaming >= 2;
        },
        60s))
        << "the two sources never streamed";
    realtime_->send_text(0, turn("First speaker talks.", 1200, 2800));
    realtime_->send_text(1, turn("Second speaker replies.", 3100, 4900));
  }

  json uploaded_transcript() {
    auto puts = requests("PUT", "/store/transcript");
    return puts.empty() ? json() : json::parse(puts.back().body, nullptr, false);
  }
};

// Two seconds of a tone, repeated by the player until it is stopped.
std::filesystem::path tone(const std::filesystem::path& folder, const std::string& name,
                           double frequency) {
  std::vector<float> frames;
  for (int i = 0; i < 48000 * 2; ++i)
    frames.push_back(0.3F * static_cast<float>(std::sin(2.0 * M_PI * frequency * i / 48000)));
  auto path = folder / name;
  EXPECT_TRUE(os::audio::write_wav_file(path, frames, 1, 48000).has_value());
  return path;
}

TEST_F(RecordingTest, ADetectedMeetingIsRecordedFromItsCardAndStopsWhenTheMeetingEnds) {
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  // A meeting application starts to capture a microphone.
  ASSERT_TRUE(pulse_->pactl(
      {"load-module", "module-null-source", "source_name=deskmic", "description=DeskMic"}));
  auto meeting = pulse_->record("deskmic", "zoom");
  ASSERT_TRUE(meeting) << meeting.error();
  ASSERT_TRUE(click("meeting-detected", "button", "Start capture", 60s));
  ASSERT_TRUE(element("main", "[data-testid=\"recording-widget\"]", std::nullopt, 60s));
  const auto created = requests("POST", "/api/v1/captures");
  ASSERT_FALSE(created.empty());
  EXPECT_EQ(json::parse(created[0].body, nullptr, false).value("client", ""), "zoom");

  // The user speaks into the microphone and the far side plays on the speakers.
  auto voice = pulse_->play("micfeed", tone(folder_->path(), "voice.wav", 300));
  auto far_side = pulse_->play("speakers", tone(folder_->path(), "far.wav", 500));
  ASSERT_TRUE(voice && far_side);
  both_sources_speak();
  if (HasFatalFailure()) return;

  // The meeting ends: its process goes, and the recording stops by itself.
  *meeting = test_support::ChildProcess();
  ASSERT_TRUE(eventually(
      "the transcript reaches the service", [&] { return !uploaded_transcript().is_null(); }, 90s));
  std::set<std::string> sources;
  for (const auto& sentence : uploaded_transcript().value("sentences", json::array()))
    sources.insert(sentence.value("source", ""));
  EXPECT_EQ(sources, (std::set<std::string>{"microphone", "system"}));
  EXPECT_TRUE(eventually("the meeting log reaches the service",
                         [&] { return !requests("PUT", "/store/debug").empty(); }));
  EXPECT_TRUE(eventually("the capture is completed", [&] {
    for (const auto& patch : requests("PATCH", "/api/v1/captures/cap-1"))
      if (json::parse(patch.body, nullptr, false).contains("completed_at")) return true;
    return false;
  }));
}

TEST_F(RecordingTest, ANewCaptureFromTheSearchWindowStopsFromTheWidget) {
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("search", "li.search-item", "New capture", 60s));

  // The main window becomes the recording widget while the native half records.
  ASSERT_TRUE(element("main", "[data-testid=\"recording-widget\"]", std::nullopt, 60s));
  ASSERT_FALSE(requests("POST", "/api/v1/captures").empty());
  both_sources_speak();
  if (HasFatalFailure()) return;

  ASSERT_TRUE(click("main", "button.recording-stop"));
  ASSERT_TRUE(eventually(
      "the transcript reaches the service", [&] { return !uploaded_transcript().is_null(); }, 60s));
  const json body = uploaded_transcript();
  EXPECT_EQ(body.value("capture_id", ""), "cap-1");
  std::set<std::string> sources;
  std::set<std::string> contents;
  for (const auto& sentence : body.value("sentences", json::array())) {
    sources.insert(sentence.value("source", ""));
    contents.insert(sentence.value("content", ""));
  }
  EXPECT_EQ(sources, (std::set<std::string>{"microphone", "system"}));
  EXPECT_EQ(contents, (std::set<std::string>{"First speaker talks.", "Second speaker replies."}));
  // The meeting's log went beside it.
  ASSERT_TRUE(eventually("the meeting log reaches the service",
                         [&] { return !requests("PUT", "/store/debug").empty(); }));
  // The page marks the capture completed and reports its steps over the cable.
  ASSERT_TRUE(eventually("the capture is completed", [&] {
    for (const auto& patch : requests("PATCH", "/api/v1/captures/cap-1"))
      if (json::parse(patch.body, nullptr, false).contains("completed_at")) return true;
    return false;
  }));
  EXPECT_TRUE(eventually("the cable carries the processing steps", [&] {
    for (const auto& text : service_->websocket_texts("/cable"))
      if (text.find("finalizing") != std::string::npos) return true;
    return false;
  }));
}

// The desktop session asks the program to quit (as at log-out) while it records: the program
// asks first, with the recording text, and "No" keeps it recording.
TEST_F(RecordingTest, QuittingDuringARecordingAsksWithTheRecordingText) {
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("search", "li.search-item", "New capture", 60s));
  ASSERT_TRUE(element("main", "[data-testid=\"recording-widget\"]", std::nullopt, 60s));
  ASSERT_TRUE(
      realtime_->wait_until([](const Records& records) { return records.size() >= 2; }, 60s));

  ASSERT_EQ(::kill(program_->pid(), SIGTERM), 0);
  json dialog;
  ASSERT_TRUE(eventually("the quit dialog shows", [&] {
    auto dialogs = hook_->ask({{"op", "dialogs"}}).value("dialogs", json::array());
    if (dialogs.empty() || dialogs[0]["buttons"].empty()) return false;
    dialog = dialogs[0];
    return true;
  }));
  EXPECT_EQ(dialog.value("text", ""),
            "You are currently recording. Are you sure you want to quit?");
  std::optional<std::pair<int, int>> no;
  for (const auto& button : dialog["buttons"])
    if (button.value("label", "") == "_No") no = {button["x"].get<int>(), button["y"].get<int>()};
  ASSERT_TRUE(no) << dialog.dump();
  input_->click(no->first, no->second);
  ASSERT_TRUE(eventually("the dialog closes", [&] {
    return hook_->ask({{"op", "dialogs"}}).value("dialogs", json::array()).empty();
  }));
  // Still running, still recording.
  EXPECT_TRUE(program_->running());
  EXPECT_TRUE(element("main", "button.recording-stop"));
  EXPECT_TRUE(requests("PUT", "/store/transcript").empty());
}

}  // namespace
}  // namespace murmurscope::e2e

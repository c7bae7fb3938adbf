// Recordings of a signed-in user, started and stopped through the windows: a new capture from
// the search window, stopped with the widget's button; its transcript (turns of both sources from
// the realtime stand-in) and meeting log reach the service, and the capture is completed.
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "e2e/support/e2e_test.h"
#include "os/audio/sim/sim_signal.h"

namespace murmurscope::e2e {
namespace {

using nlohmann::json;
using Records = std::vector<test_support::RealtimeConnectionRecord>;

// An orderly end: the recording's stop (at most 4 s and a second), error reporting's flush (2 s),
// the windows and web processes closing; with room for a loaded machine.
constexpr auto kExitBound = 30s;

std::string turn(std::string_view text, int start_ms, int end_ms, int order = 1) {
  return fmt::format(
      R"({{"type":"Turn","turn_order":{},"transcript":"{}","end_of_turn":true,"words":[{{"start":{},"end":{}}}]}})",
      order, text, start_ms, end_ms);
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

  // Signed in and onboarded, a recording from the search window's "New capture", both sources
  // heard.
  void start_recording_with_both_sources_speaking() {
    sign_in_and_onboard();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(click("search", "li.search-item", "New capture", 60s));
    ASSERT_TRUE(element("main", "[data-testid=\"recording-widget\"]", std::nullopt, 60s));
    both_sources_speak();
  }

  // A transcript body waits in an upload queue of the test's private folders.
  bool has_queued_transcript() const {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        folder_->path(), std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file(error) &&
          it->path().string().find("/upload_queue/") != std::string::npos)
        return true;
      error.clear();
    }
    return false;
  }

  // The requests that marked the capture completed.
  std::size_t completions() const {
    std::size_t count = 0;
    for (const auto& patch : requests("PATCH", "/api/v1/captures/cap-1"))
      count += json::parse(patch.body, nullptr, false).contains("completed_at");
    return count;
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

// The realtime service is down when the recording starts: after 10 s without it the widget says
// that transcription is paused; once the service is back the line goes and every turn it sends
// reaches the body, at its own times. Under a decimal-comma locale, as a German desktop runs it.
TEST_F(RecordingTest, AnOutageAtTheStartIsToldInTheWidgetAndTheTurnsAfterItAreKept) {
  extra_environment_["LANG"] = "de_DE.UTF-8";
  realtime_->refuse_until(std::chrono::steady_clock::now() + 24h);
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("search", "li.search-item", "New capture", 60s));
  ASSERT_TRUE(element("main", "[data-testid=\"recording-widget\"]", std::nullopt, 60s));
  ASSERT_TRUE(
      element("main", ".recording-transcription-line", "Transcription paused: reconnecting…", 60s));

  realtime_->refuse_until(std::chrono::steady_clock::now());
  std::vector<std::size_t> live;
  ASSERT_TRUE(realtime_->wait_until(
      [&](const Records& records) {
        live.clear();
        for (std::size_t i = 0; i < records.size(); ++i)
          if (records[i].upgraded && !records[i].ended && records[i].binary_bytes > 0)
            live.push_back(i);
        return live.size() == 2;
      },
      60s))
      << "the two sources never streamed after the service came back";
  ASSERT_TRUE(eventually("the paused line goes", [&] {
    return hook_->visible("main") && !hook_->find("main", ".recording-transcription-line");
  }));
  // Turns of the speech held back while the service was down, and of the live speech after it.
  realtime_->send_text(live[0], turn("Said while the service was down.", 2000, 3500));
  realtime_->send_text(live[1], turn("Heard while it was down.", 4000, 5200));
  realtime_->send_text(live[0], turn("Said after it came back.", 10234, 11456, 2));
  realtime_->send_text(live[1], turn("Heard after it came back.", 11345, 12678, 2));
  ASSERT_TRUE(click("main", "button.recording-stop"));
  ASSERT_TRUE(eventually(
      "the transcript reaches the service", [&] { return !uploaded_transcript().is_null(); }, 60s));

  std::map<std::string, std::pair<double, double>> times;
  for (const auto& sentence : uploaded_transcript().value("sentences", json::array()))
    times[sentence.value("content", "")] = {sentence.value("start", -1.0),
                                            sentence.value("end", -1.0)};
  ASSERT_EQ(times.size(), 4u) << uploaded_transcript().dump();
  // The body gives whole seconds of meeting time; under a decimal comma 11 s was read back as 1.
  const std::map<std::string, std::pair<double, double>> said = {
      {"Said while the service was down.", {2.0, 3.0}},
      {"Heard while it was down.", {4.0, 5.0}},
      {"Said after it came back.", {10.0, 11.0}},
      {"Heard after it came back.", {11.0, 12.0}},
  };
  for (const auto& [text, at] : said) {
    ASSERT_TRUE(times.contains(text)) << text;
    EXPECT_EQ(times[text], at) << text;
  }
}

// Bursts of a tone (300 ms on, 300 ms off) at the given rate, mono: steady enough to measure,
// broken enough that the noise suppressor does not take the tone for background noise.
std::filesystem::path bursts(const std::filesystem::path& folder, double frequency, int rate) {
  std::vector<float> frames;
  for (int i = 0; i < rate * 20; ++i) {
    const bool on = (i % (rate * 6 / 10)) < rate * 3 / 10;
    frames.push_back(on ? 0.3F * static_cast<float>(std::sin(2.0 * M_PI * frequency * i / rate))
                        : 0.0F);
  }
  auto path = folder / "bursts.wav";
  EXPECT_TRUE(os::audio::write_wav_file(path, frames, 1, rate).has_value());
  return path;
}

// The tone heard in 16 kHz 16-bit PCM: the zero crossings of each loud stretch (20 ms windows
// above a level, the first and last of a stretch left out) over its length, once at least
// `stretches` were heard.
std::optional<double> heard_frequency(const std::string& pcm, std::size_t stretches) {
  constexpr std::size_t kWindow = 320;
  std::vector<std::int16_t> samples(pcm.size() / 2);
  if (samples.empty()) return std::nullopt;
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  std::vector<bool> loud;
  for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
    double energy = 0;
    for (std::size_t i = at; i < at + kWindow; ++i) energy += double(samples[i]) * samples[i];
    loud.push_back(std::sqrt(energy / kWindow) > 1000);
  }
  std::size_t crossings = 0, length = 0, found = 0;
  for (std::size_t w = 0; w < loud.size();) {
    if (!loud[w]) {
      ++w;
      continue;
    }
    std::size_t end = w;
    while (end < loud.size() && loud[end]) ++end;
    if (end - w >= 5) {  // at least three windows inside the stretch
      const std::size_t first = (w + 1) * kWindow, last = (end - 1) * kWindow;
      for (std::size_t i = first + 1; i < last; ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
      length += last - first;
      ++found;
    }
    w = end;
  }
  if (found < stretches) return std::nullopt;
  return crossings / 2.0 / (static_cast<double>(length) / 16000.0);
}

// A headset whose microphone runs at 44.1 kHz, as many USB ones do: the program converts it to
// its own rate, and the service hears the user's voice at its own pitch.
TEST_F(RecordingTest, AMicrophoneAt44kHzIsHeardAtItsOwnPitch) {
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pulse_->pactl({"load-module", "module-null-sink", "sink_name=usbfeed", "rate=44100",
                             "channels=2", "format=s16le"}));
  ASSERT_TRUE(
      pulse_->pactl({"load-module", "module-remap-source", "master=usbfeed.monitor",
                     "source_name=usbmic", "source_properties=device.description=Headset"}));
  ASSERT_TRUE(pulse_->pactl({"set-default-source", "usbmic"}));
  auto voice = pulse_->play("usbfeed", bursts(folder_->path(), 400.0, 44100));
  ASSERT_TRUE(voice) << voice.error();

  ASSERT_TRUE(click("search", "li.search-item", "New capture", 60s));
  ASSERT_TRUE(element("main", "[data-testid=\"recording-widget\"]", std::nullopt, 60s));
  std::optional<double> frequency;
  ASSERT_TRUE(eventually(
      "the microphone's bursts reach the service",
      [&] {
        for (const auto& record : realtime_->records())
          if ((frequency = heard_frequency(record.binary_data, 5))) return true;
        return false;
      },
      60s));
  // A rate taken for another would move the pitch by 9 % (44.1 against 48 kHz).
  EXPECT_NEAR(*frequency, 400.0, 8.0);
  std::ifstream log(log_);
  const std::string text{std::istreambuf_iterator<char>(log), {}};
  EXPECT_NE(text.find("device_rate = 44100"), std::string::npos)
      << "the microphone was not captured at its own rate";
  ASSERT_TRUE(click("main", "button.recording-stop"));
}

// The quit from the tray's menu while a recording runs asks first, with the recording text:
// "Cancel" keeps it recording; "Quit" stops the recording, keeps its body for the next start
// and ends the program.
TEST_F(RecordingTest, QuittingDuringARecordingAsksWithTheRecordingText) {
  start_recording_with_both_sources_speaking();
  if (HasFatalFailure()) return;

  ASSERT_TRUE(choose_in_tray("Quit"));
  std::optional<json> dialog;
  ASSERT_TRUE(
      eventually("the quit dialog shows", [&] { return (dialog = shown_dialog()).has_value(); }));
  EXPECT_EQ(dialog->value("title", ""), "Quit Murmurscope");
  EXPECT_EQ(dialog->value("text", ""),
            "You are currently recording. Are you sure you want to quit?");
  ASSERT_TRUE(click_dialog_button("Cancel"));
  ASSERT_TRUE(eventually("the dialog closes", [&] { return !shown_dialog().has_value(); }));
  // Still running, still recording.
  EXPECT_TRUE(program_->running());
  EXPECT_TRUE(element("main", "button.recording-stop"));
  EXPECT_TRUE(requests("PUT", "/store/transcript").empty());

  ASSERT_TRUE(choose_in_tray("Quit"));
  ASSERT_TRUE(eventually("the quit dialog shows again",
                         [&] { return (dialog = shown_dialog()).has_value(); }));
  ASSERT_TRUE(click_dialog_button("Quit"));
  EXPECT_EQ(program_->wait_for_exit(kExitBound), std::optional<int>(0));
  EXPECT_TRUE(has_queued_transcript() || !uploaded_transcript().is_null())
      << "the recording's body was neither sent nor kept";
}

// A terminate signal (the desktop's log-out) asks nobody: the recording stops in order, its body
// is kept, the program ends within its bound, and the next start sends the body.
TEST_F(RecordingTest, ATerminateSignalStopsTheRecordingWithoutAskingAndTheNextStartSendsIt) {
  start_recording_with_both_sources_speaking();
  if (HasFatalFailure()) return;
  ASSERT_EQ(::kill(program_->pid(), SIGTERM), 0);
  bool asked = false;
  const auto until = std::chrono::steady_clock::now() + kExitBound;
  while (program_->running() && std::chrono::steady_clock::now() < until) {
    asked = asked || shown_dialog().has_value();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(asked) << "a terminate signal asked the quit question";
  ASSERT_FALSE(program_->running()) << "the program did not end within its bound";
  EXPECT_EQ(program_->wait_for_exit(0ms), std::optional<int>(0));
  if (uploaded_transcript().is_null()) {
    EXPECT_TRUE(has_queued_transcript()) << "the recording's body was neither sent nor kept";
    // The next start sends what the last one kept.
    program_ = launch();
    ASSERT_TRUE(program_);
    ASSERT_TRUE(eventually(
        "the kept transcript reaches the service", [&] { return !uploaded_transcript().is_null(); },
        90s));
  }
  std::set<std::string> contents;
  for (const auto& sentence : uploaded_transcript().value("sentences", json::array()))
    contents.insert(sentence.value("content", ""));
  EXPECT_EQ(contents, (std::set<std::string>{"First speaker talks.", "Second speaker replies."}));
  // The page never stopped it, so the program completes the capture, once its body is stored.
  EXPECT_TRUE(eventually("the capture is completed", [&] { return completions() >= 1; }));
  EXPECT_EQ(completions(), 1u);
}

}  // namespace
}  // namespace murmurscope::e2e

// Child process of the lifecycle tests: the application as main builds it (its plugins, the
// dispatcher, the set-up hook, the run-event handler, the terminate-signal handler, the real exit
// hooks) on the headless backend with the sim audio system, signed in through its page and driven
// by one scenario. The test kills it, signals it or lets it quit, then starts it again over the
// same folders.
//   main_lifecycle_helper <scenario>
//     idle               starts and runs (a later start after a kill)
//     record             signs in, starts a recording, runs
//     record-then-stop   as record; stops the recording once the mark "stop" appears
//     record-then-quit   as record; confirms a quit once the mark "quit" appears
//     record-then-exit   as record; asks the shell to exit once the mark "quit" appears and
//                        answers its question with Yes
// Environment: HELPER_API_BASE, HELPER_STT_HOST, HELPER_STT_CA (a PEM file), HELPER_MARKS (a
// folder for the marks: "recording" once the recording runs, "quitting" with the monotonic time
// in nanoseconds right before the quit), HELPER_CAPTURE_ID, and the XDG folders. Runs at most
// two minutes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/async_main.h"
#include "main/exit_signals.h"
#include "main/run_events.h"
#include "os/audio/sim/sim_audio_system.h"
#include "os/processes/sim/sim_process_table.h"
#include "os/secret/sim/sim_protector.h"
#include "shell/headless/headless_backend.h"

using namespace murmurscope;
using namespace std::chrono_literals;

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_mark(const std::string& name, const std::string& text = "") {
  std::filesystem::path marks = variable("HELPER_MARKS");
  std::ofstream(marks / (name + ".tmp")) << text;
  std::filesystem::rename(marks / (name + ".tmp"), marks / name);
}

bool mark_exists(const std::string& name) {
  return std::filesystem::exists(std::filesystem::path(variable("HELPER_MARKS")) / name);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "lifecycle helper: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: main_lifecycle_helper <scenario>");
  const std::string scenario = argv[1];

  auto sim = std::make_shared<os::audio::SimAudioSystem>(os::audio::SimClock::Mode::RealTime);
  sim->add_input(os::audio::SimInputSpec{
      "mic", "Desk Mic", {1, 48000, std::nullopt}, true, os::audio::sine(300, 0.3F)});
  sim->set_default_input("mic");
  sim->add_render(os::audio::SimRenderSpec{"speakers", "Speakers", os::audio::sine(440, 0.3F)});
  sim->set_default_render("speakers");

  main::MainEntry entry;
  entry.token_protector = std::make_shared<os::secret::SimProtector>();
  entry.api_base = variable("HELPER_API_BASE");
  entry.launch_args = std::vector<std::string>{"murmurscope"};
  entry.resource_dir = MURMURSCOPE_SOURCE_DIR;
  entry.audio_system = sim;
  entry.process_table = std::make_shared<os::processes::SimProcessTable>();
  entry.stt_host = variable("HELPER_STT_HOST");
  entry.stt_ca_pem = read_file(variable("HELPER_STT_CA"));
  entry.upload_ca_file = variable("HELPER_UPLOAD_CA");

  auto backend = std::make_shared<shell::headless::HeadlessBackend>();
  shell::Builder builder = main::main_builder(entry, log_pipeline::LogLevel::Info, backend);
  auto built = builder.build(main::compiled_in_context());
  if (!built) fail("the application does not build: " + built.error().message);
  shell::AppHandle app = built->handle();
  if (auto signals = main::install_exit_signal_handler(app); !signals) fail(signals.error());
  built->start(&main::on_run_event);
  if (!backend->run_until([&] { return app.get_window("tray-coachmark") != nullptr; }, 30s))
    fail("the declared windows were not created");

  const auto deadline = std::chrono::steady_clock::now() + 120s;
  auto run_until_mark = [&](const std::string& name) {
    while (!mark_exists(name)) {
      if (std::chrono::steady_clock::now() > deadline) fail("no mark " + name);
      backend->run_until([] { return false; }, 20ms);
    }
  };

  if (scenario != "idle") {
    auto* page = backend->page("main");
    if (!page) fail("no main page");
    auto signed_in = page->call("auth_set_token", nlohmann::json{{"token", "session-abc"}});
    if (!signed_in || !signed_in->ok) fail("sign-in failed");
    auto started = page->call("start_audio_capture",
                              nlohmann::json{{"initiator", "user"},
                                             {"capture_id", variable("HELPER_CAPTURE_ID")},
                                             {"recorder_id", "rec-1"},
                                             {"wav_dirname", "unused"},
                                             {"language", nullptr}},
                              30s);
    if (!started || !started->ok) fail("the recording did not start");
    write_mark("recording");
    if (scenario == "record-then-stop") {
      run_until_mark("stop");
      (void)page->invoke("stop_audio_capture");
    } else if (scenario == "record-then-quit" || scenario == "record-then-exit") {
      run_until_mark("quit");
      backend->queue_dialog_answer(true);
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      write_mark("quitting",
                 std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
      if (scenario == "record-then-quit") {
        (void)page->invoke("confirm_quit");
      } else {
        app.request_exit(0);
      }
    } else if (scenario != "record") {
      fail("unknown scenario " + scenario);
    }
  }
  // Until the test ends it: a kill, a signal, or the quit above (which ends the process itself).
  while (std::chrono::steady_clock::now() < deadline) backend->run_until([] { return false; }, 1s);
  fail("the test did not end the helper");
}

// The application as main builds it (the fifteen plugins, the dispatcher, the set-up hook and the
// run-event handler over the compiled-in context) on the headless backend, with private XDG
// folders, the sim token protector and exit hooks that record codes. Main thread of the test.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "error_reporting/error_reporting.h"
#include "main/async_main.h"
#include "main/run_events.h"
#include "os/secret/sim/sim_protector.h"
#include "shell/core/app/window.h"
#include "shell/headless/headless_app_fixture.h"
#include "support/temp_folder/temp_folder.h"
#include "transcriber/transcriber.h"

namespace murmurscope::test_support {

// An error-reporting client bound for the test, whose transport never answers: it shows whether
// the quit paths flushed (a flush closes the client).
class BoundReportingClient {
 public:
  BoundReportingClient() {
    struct SilentTransport final : error_reporting::EventTransport {
      std::expected<int, std::string> send(const error_reporting::EnvelopeRequest&) override {
        return 200;
      }
      void cancel() override {}
    };
    auto dsn =
        error_reporting::parse_dsn("https://0123456789abcdef0123456789abcdef@ingest.invalid/42");
    client = error_reporting::Client::create(*dsn, {}, std::make_shared<SilentTransport>());
    error_reporting::bind_client(client);
  }
  ~BoundReportingClient() { error_reporting::bind_client(nullptr); }
  bool flushed() const { return client->is_closed(); }

  std::shared_ptr<error_reporting::Client> client;
};

class MainApp {
 public:
  explicit MainApp(std::shared_ptr<shell::headless::HeadlessBackend> backend = nullptr)
      : root(root_folder.path()) {
    if (backend) harness.backend = std::move(backend);
    env["XDG_DATA_HOME"] = (root / "data").string();
    env["XDG_CONFIG_HOME"] = (root / "config").string();
    env["HOME"] = root.string();
    resource_dir = MURMURSCOPE_SOURCE_DIR;
  }
  ~MainApp() {
    app = {};
    harness.app.reset();
  }

  // Runs over the XDG folders under `shared` (kept afterwards), as a restarted app does.
  void use_root(const std::filesystem::path& shared) {
    root = shared;
    env["XDG_DATA_HOME"] = (root / "data").string();
    env["XDG_CONFIG_HOME"] = (root / "config").string();
    env["HOME"] = root.string();
  }

  // Builds and starts the application and runs the loop until the set-up and the ready event are
  // done; with `windows`, also until startup_after_ready created the declared windows.
  shell::AppHandle start(bool windows = true) {
    main::MainEntry entry;
    entry.token_protector = token_protector;
    entry.api_base = api_base;
    entry.launch_args = std::vector<std::string>{"murmurscope"};
    entry.resource_dir = resource_dir;
    entry.audio_system = audio_system;
    entry.process_table = process_table;
    entry.system_info = system_info;
    entry.stt_host = stt_host;
    entry.stt_ca_pem = stt_ca_pem;
    entry.upload_ca_file = upload_ca_file;
    shell::Builder builder =
        main::main_builder(entry, log_pipeline::LogLevel::Info, harness.backend);
    builder.runtime(harness.runtime).exit_hooks(harness.hooks());
    auto lookup = env;
    builder.environment([lookup](std::string_view name) -> std::optional<std::string> {
      auto found = lookup.find(std::string(name));
      if (found == lookup.end()) return std::nullopt;
      return found->second;
    });
    app = harness.start(std::move(builder), main::compiled_in_context(), &main::on_run_event);
    if (windows) {
      EXPECT_TRUE(harness.backend->run_until([&] {
        return app.get_window("tray-coachmark") != nullptr;
      })) << "the declared windows were not created";
    }
    return app;
  }

  void set_recording(bool recording) {
    transcriber::transcriber_state(app)->lock()->recording_in_progress = recording;
  }

  // Runs the loop until an exit code was recorded (or `bound` passes).
  bool run_until_exit(std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    return harness.backend->run_until([&] { return !harness.codes().empty(); }, bound);
  }

  // Declared first, so that it goes last.
  test_support::TempFolder root_folder{"murmurscope-main"};
  std::filesystem::path root;
  std::map<std::string, std::string> env;
  std::filesystem::path resource_dir;
  std::shared_ptr<os::secret::TokenProtector> token_protector =
      std::make_shared<os::secret::SimProtector>();
  std::optional<std::string> api_base;  // default: the API_BASE setting
  std::shared_ptr<os::audio::AudioSystem> audio_system;
  std::shared_ptr<const os::processes::ProcessTable> process_table;
  std::function<std::unique_ptr<os::system_info::SystemInfoSource>()> system_info;
  std::optional<std::string> stt_host;
  std::optional<std::string> stt_ca_pem;
  std::optional<std::string> upload_ca_file;
  test_support::HeadlessApp harness;
  shell::AppHandle app;
};

}  // namespace murmurscope::test_support

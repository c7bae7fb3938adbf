// The process entry and the main body. process_main sets up error reporting and the runtime and
// runs async_main, which builds the context on its own thread, picks the log level, assembles
// the shell with its fifteen plugins, the command dispatcher and the set-up hook, builds the
// application and runs its loop on the calling (main) thread. Neither returns in production.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error_reporting/event_transport.h"
#include "log_pipeline/log_level.h"
#include "os/audio/audio_system.h"
#include "os/processes/process_table.h"
#include "os/secret/token_protector.h"
#include "os/settings_page/settings_page.h"
#include "os/system_info/system_info.h"
#include "platform/meeting_detection/meeting_detector.h"
#include "shell/core/app/app.h"
#include "shell/core/app/backend.h"
#include "shell/core/app/context.h"
#include "shell/plugins/updater/updater_plugin.h"

namespace murmurscope::main {

// What the program's entry (or a test) hands in: the platform's pieces.
struct MainEntry {
  // Called with the built context, on the main thread.
  std::function<std::expected<std::shared_ptr<shell::Backend>, std::string>(const shell::Context&)>
      make_backend;
  std::shared_ptr<os::secret::TokenProtector> token_protector;
  std::shared_ptr<os::audio::AudioSystem> audio_system;              // none: no audio devices
  std::shared_ptr<os::settings_page::SettingsPage> settings_page;    // none: the shell's opener
  std::shared_ptr<const os::processes::ProcessTable> process_table;  // none: no recording
  // The recording's machine figures; none: no system-load lines.
  std::function<std::unique_ptr<os::system_info::SystemInfoSource>()> system_info;
  std::optional<std::string> stt_host;        // default: the STT_HOST setting
  std::optional<std::string> stt_ca_pem;      // a CA to trust for the realtime service (tests)
  std::optional<std::string> upload_ca_file;  // a CA file to trust for the uploads (tests)
  // Absent audio and address matcher: the audio system above and the configured hosts.
  platform::meeting_detection::DetectionServices meeting_detection;
  shell::plugins::updater::UpdaterOptions updater;
  shell::ExitHooks exit_hooks = shell::ExitHooks::defaults();
  std::shared_ptr<runtime::Runtime> runtime;            // default: made by process_main
  std::function<shell::Context()> generate_context;     // default: the compiled-in context
  std::optional<std::filesystem::path> resource_dir;    // default: the executable's folder
  std::optional<std::string> api_base;                  // default: the API_BASE setting
  std::optional<std::vector<std::string>> launch_args;  // default: this process's arguments
  // default: HTTPS with the system's trust store
  std::shared_ptr<error_reporting::EventTransport> error_reporting_transport;
};

// The level of MURMURSCOPE_LOG: exactly "error", "warn", "info", "debug" or "trace"; else Info.
log_pipeline::LogLevel log_level_from_environment();

// The compiled-in context for the shell; throws when it does not build.
shell::Context compiled_in_context();

// The builder with the shell's built-in page plugins and the fifteen plugins in order, the
// dispatcher and the set-up hook.
shell::Builder main_builder(MainEntry& entry, log_pipeline::LogLevel level,
                            std::shared_ptr<shell::Backend> backend);

void async_main(MainEntry entry);

// Error reporting from the DSN setting (a malformed DSN is fatal), the runtime, then async_main.
// Every fatal stop on the way (see base::fatal_stop) is reported to the error-reporting client,
// within its bound, before the process ends with code 101. Returns the process's exit code only
// when a test hook lets the loop end.
int process_main(MainEntry entry);

}  // namespace murmurscope::main

// The program: the real platform pieces (GTK backend with the Linux facilities, the per-user key
// file) handed to the process entry.
#include <filesystem>
#include <memory>

#include "config/identity.h"
#include "main/async_main.h"
#include "os/audio/pulse/pulse_audio_system.h"
#include "os/processes/linux/proc_process_table.h"
#include "os/processes/window_list.h"
#include "os/secret/linux/key_file_protector.h"
#include "os/settings_page/linux/desktop_sound_settings.h"
#include "os/system_info/linux/proc_system_info.h"
#include "os/ui_automation/linux/null_ui_automation.h"
#include "shell/core/app/path_resolver.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/plugins/updater/executable_installer.h"

int main() {
  using namespace murmurscope;
  const std::string identifier(config::kIdentifier);
  const std::string product_name(config::kProductName);
  shell::PathResolver paths(identifier);

  main::MainEntry entry;
  entry.make_backend = [identifier, product_name](const shell::Context& context)
      -> std::expected<std::shared_ptr<shell::Backend>, std::string> {
    shell::PathResolver backend_paths(identifier);
    auto local_data = backend_paths.app_local_data_dir();
    if (!local_data) return std::unexpected(local_data.error().display());
    shell::gtk::GtkBackend::Options options;
    options.identifier = identifier;
    options.product_name = product_name;
    options.assets = context.assets;
    options.local_data_dir = *local_data;
    auto backend = shell::gtk::GtkBackend::create(std::move(options));
    if (!backend) return std::unexpected(backend.error());
    return std::shared_ptr<shell::Backend>(std::move(*backend));
  };
  if (auto config_dir = paths.app_data_dir()) {
    entry.token_protector = std::make_shared<os::secret::KeyFileProtector>(
        *config_dir / os::secret::KeyFileProtector::kKeyFileName);
  }
  entry.audio_system = std::make_shared<os::audio::pulse::PulseAudioSystem>();
  entry.settings_page = std::make_shared<os::settings_page::DesktopSoundSettings>();
  auto processes = std::make_shared<os::processes::ProcProcessTable>();
  entry.process_table = processes;
  entry.system_info = [] { return os::system_info::proc_system_info(); };
  entry.meeting_detection.processes = processes;
  // The Linux automation backend reads no address field, so listing the browser's windows would
  // cost X round trips for nothing.
  entry.meeting_detection.windows = std::make_shared<os::processes::NoWindows>();
  entry.meeting_detection.automation = std::make_shared<os::ui_automation::NullUiAutomation>();
  // A verified update package replaces this program's file, then the app restarts.
  std::error_code no_executable;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", no_executable);
  if (!no_executable) {
    entry.updater.installer =
        std::make_shared<shell::plugins::updater::ExecutableInstaller>(executable);
  }
  return main::process_main(std::move(entry));
}

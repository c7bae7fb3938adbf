// The program: the real platform pieces (GTK backend with the Linux facilities, the session key
// in the desktop's Secret Service or a key file) handed to the process entry. Started as the
// accessibility reader, it is only that.
// Before anything else, answers that must not depend on the rest (nor on a display): "--version"
// (the check an update's installer starts a new program in) and "--help". The way back from an
// update that never confirmed its start is taken once this process holds the single instance.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "config/identity.h"
#include "main/async_main.h"
#include "os/audio/pulse/pulse_audio_system.h"
#include "os/processes/linux/proc_process_table.h"
#include "os/processes/linux/x11_window_list.h"
#include "os/secret/linux/key_file_protector.h"
#include "os/secret/linux/secret_service_protector.h"
#include "os/settings_page/linux/desktop_sound_settings.h"
#include "os/system_info/linux/proc_system_info.h"
#include "os/ui_automation/linux/atspi_reader.h"
#include "os/ui_automation/linux/atspi_ui_automation.h"
#include "shell/core/app/path_resolver.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/x11_session.h"
#include "shell/linux/unix_socket_single_instance.h"
#include "shell/plugins/updater/executable_installer.h"
#include "shell/plugins/updater/installed_update.h"

int main(int argc, char** argv) {
  using namespace murmurscope;
  if (argc > 1 && argv[1] == os::ui_automation::kAtspiReaderFlag) {
    std::vector<std::string_view> arguments(argv + 2, argv + argc);
    return os::ui_automation::run_atspi_reader(arguments);
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%.*s %.*s\n", static_cast<int>(config::kProductName.size()),
                config::kProductName.data(), static_cast<int>(config::kVersion.size()),
                config::kVersion.data());
    return 0;
  }
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf(
        "Usage: murmurscope [LINK]\n"
        "%.*s: %.*s. It runs behind its tray icon;\n"
        "starting it again while it runs brings it forward.\n"
        "\n"
        "  LINK       a murmurscope:// or lumivex:// link (a sign-in link of the web site),\n"
        "             handed to the running program\n"
        "  --version  print the version and exit\n"
        "  --help     print this help and exit\n",
        static_cast<int>(config::kProductName.size()), config::kProductName.data(),
        static_cast<int>(config::kPackageDescription.size()), config::kPackageDescription.data());
    return 0;
  }
  // A restart handed this process the instance: taken before any other thread reads the
  // environment.
  auto inherited_instance = shell::linux::take_inherited_instance();
  std::error_code no_executable;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", no_executable);
  // Only the one instance settles an installed update: a launch that hands its link to the
  // running one must not mark, confirm or roll back the new program.
  shell::linux::UnixSocketSingleInstance::Options instance_options;
  instance_options.inherited = inherited_instance;
  if (!no_executable) {
    instance_options.while_held = [executable, argv] {
      shell::plugins::updater::settle_installed_update_at_start(executable, config::kVersion, argv);
    };
  }
  auto single_instance =
      std::make_shared<shell::linux::UnixSocketSingleInstance>(std::move(instance_options));

  const std::string identifier(config::kIdentifier);
  const std::string product_name(config::kProductName);
  if (auto missing = shell::gtk::prepare_x11_session(product_name)) {
    std::fprintf(stderr, "%s\n", missing->c_str());
    return 1;
  }
  shell::PathResolver paths(identifier);

  main::MainEntry entry;
  entry.make_backend = [identifier, product_name, single_instance](const shell::Context& context)
      -> std::expected<std::shared_ptr<shell::Backend>, std::string> {
    shell::PathResolver backend_paths(identifier);
    auto local_data = backend_paths.app_local_data_dir();
    if (!local_data) return std::unexpected(local_data.error().display());
    auto caches = backend_paths.user_dir("XDG_CACHE_HOME", ".cache");
    if (!caches) return std::unexpected(caches.error().display());
    shell::gtk::GtkBackend::Options options;
    options.identifier = identifier;
    options.product_name = product_name;
    options.assets = context.assets;
    options.pages = context.pages;
    options.local_data_dir = *local_data;
    options.cache_dir = *caches / identifier;
    options.window_icon = context.default_window_icon;
    options.single_instance = single_instance;
    auto backend = shell::gtk::GtkBackend::create(std::move(options));
    if (!backend) return std::unexpected(backend.error());
    return std::shared_ptr<shell::Backend>(std::move(*backend));
  };
  if (auto config_dir = paths.app_data_dir()) {
    entry.token_protector = std::make_shared<os::secret::SecretServiceProtector>(
        os::secret::SecretServiceProtector::Options{
            .key_file = *config_dir / os::secret::KeyFileProtector::kKeyFileName,
            .application = identifier});
  }
  entry.audio_system = std::make_shared<os::audio::pulse::PulseAudioSystem>();
  entry.settings_page = std::make_shared<os::settings_page::DesktopSoundSettings>();
  auto processes = std::make_shared<os::processes::ProcProcessTable>();
  entry.process_table = processes;
  entry.system_info = [] { return os::system_info::proc_system_info(); };
  entry.meeting_detection.processes = processes;
  entry.meeting_detection.windows = std::make_shared<os::processes::X11WindowList>();
  // The reader is this program again, in a process of its own.
  entry.meeting_detection.automation = std::make_shared<os::ui_automation::AtspiUiAutomation>(
      os::ui_automation::AtspiUiAutomation::Options{
          .reader = {"/proc/self/exe", std::string(os::ui_automation::kAtspiReaderFlag)}});
  // A verified update package that runs here replaces this program's file, then the app
  // restarts.
  if (!no_executable) {
    entry.updater.installer =
        std::make_shared<shell::plugins::updater::ExecutableInstaller>(executable);
  }
  return main::process_main(std::move(entry));
}

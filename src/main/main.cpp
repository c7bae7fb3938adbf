// The program: the real platform pieces (GTK backend, Linux facilities, the per-user key file)
// handed to the process entry.
#include <filesystem>
#include <memory>

#include "config/identity.h"
#include "main/async_main.h"
#include "os/secret/linux/key_file_protector.h"
#include "shell/core/app/path_resolver.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/linux/xdg_autostart.h"

namespace {

using namespace murmurscope;

class XdgAutostartLauncher final : public shell::plugins::autostart::AutostartLauncher {
 public:
  explicit XdgAutostartLauncher(shell::linux::XdgAutostart::Options options) : entry_(std::move(options)) {}
  std::expected<void, std::string> enable() override { return entry_.enable(); }
  std::expected<void, std::string> disable() override { return entry_.disable(); }
  std::expected<bool, std::string> is_enabled() override { return entry_.is_enabled(); }

 private:
  shell::linux::XdgAutostart entry_;
};

std::filesystem::path executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("murmurscope") : path;
}

}  // namespace

int main() {
  const std::string identifier(config::kIdentifier);
  const std::string product_name(config::kProductName);
  shell::PathResolver paths(identifier);

  main::MainEntry entry;
  entry.make_backend = [identifier, product_name](const shell::Context& context)
      -> std::expected<std::shared_ptr<shell::Backend>, std::string> {
    shell::PathResolver paths(identifier);
    auto local_data = paths.app_local_data_dir();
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
    entry.token_protector =
        std::make_shared<os::secret::KeyFileProtector>(*config_dir / os::secret::KeyFileProtector::kKeyFileName);
  }
  entry.autostart = std::make_shared<XdgAutostartLauncher>(
      shell::linux::XdgAutostart::Options{product_name, product_name, executable_path(), {}});
  return main::process_main(std::move(entry));
}

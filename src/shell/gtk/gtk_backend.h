// The shell's backend on GTK 3, WebKitGTK 4.1 and libayatana-appindicator3, with the Linux
// facilities (single instance over a Unix socket, XDG deep-link handler, GIO opener). The only
// module that includes the toolkit's headers; `main` picks it and hands it to the builder.
//
// create() must run on the thread that will run the loop: it initialises GTK there (on the X11
// GDK backend: GTK 3 on Wayland can neither place windows nor read the pointer), and that thread
// is the main thread from then on. The windows' WM_CLASS is the lower-case product name and the
// product name ("murmurscope", "Murmurscope"), whatever the program file is called, so that the
// launcher's StartupWMClass finds them. Threads of the other members: see Backend.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "shell/core/app/backend.h"
#include "shell/core/assets/asset_server.h"
#include "shell/core/assets/embedded_files.h"

namespace murmurscope::shell::gtk {

class GtkTestHook;
class GtkTray;

struct BackendCore;

class GtkBackend : public Backend {
 public:
  struct Options {
    std::string identifier;    // names the private runtime folder and the handler entry
    std::string product_name;  // names the handler entry and the tray's first item
    std::shared_ptr<const EmbeddedFiles> assets;  // served on the shell's scheme
    // The application's local data folder; the shared website data lives in "webview" inside it,
    // and relative data folders of windows start here.
    std::filesystem::path local_data_dir;
    // The application's cache folder ($XDG_CACHE_HOME/<identifier>): the shared website cache.
    // A cache an earlier version kept in "webview-cache" of the data folder is removed.
    std::filesystem::path cache_dir{};
    // Every window's icon (the desktop's default for the program's windows).
    std::optional<Image> window_icon{};
    // The program that deep links start; default: this executable.
    std::optional<std::filesystem::path> executable{};
    // Default: "Open <product_name>".
    std::optional<std::string> tray_open_label{};
    // Replacements for the Linux facilities (default: the real ones).
    std::shared_ptr<Opener> opener{};
    std::shared_ptr<DeepLinkRegistrar> deep_link_registrar{};
    std::shared_ptr<SingleInstance> single_instance{};
    PageValues pages{};  // what every page served is told (settings, policy)
  };

  // Fails when no X display can be opened.
  static std::expected<std::shared_ptr<GtkBackend>, std::string> create(Options options);
  ~GtkBackend() override;

  void attach(BackendHost* host) override;
  bool post(std::function<void()> work) override;
  bool is_main_thread() const override;
  void run_loop() override;
  void quit_loop() override;

  ShellResult<std::shared_ptr<NativeWindow>> create_window(const WindowConfig& config,
                                                           const std::string& page_url) override;
  ShellResult<std::vector<Monitor>> available_monitors() override;
  ShellResult<std::optional<Monitor>> primary_monitor() override;
  ShellResult<PhysicalPosition> cursor_position() override;
  ShellResult<std::shared_ptr<NativeTray>> create_tray(const NativeTrayConfig& config) override;
  ShellResult<Image> load_image(const std::filesystem::path& path) override;
  bool message_blocking(const MessageDialog& dialog) override;
  void message_async(const MessageDialog& dialog, std::function<void(bool)> answer) override;

  Opener& opener() override;
  DeepLinkRegistrar& deep_link_registrar() override;
  SingleInstance& single_instance() override;
  // Also removes this process's tray images.
  void release_before_exit() override;
  Autostart& autostart() override;
  ShellResult<Image> decode_image(std::span<const std::uint8_t> bytes) override;
  // Shown as the menu bar of `host_window` (when decorated) while it has no menu of its own.
  ShellResult<> set_app_menu(std::optional<NativeMenu> menu, MenuActivation on_activate,
                             std::string host_window) override;
  void read_clipboard_image(ClipboardImageAnswer answer) override;

  // The last tray icon made with `id` while it lives (for tests that read its menu).
  std::shared_ptr<GtkTray> tray(std::string_view id) const;

 private:
  GtkBackend() = default;
  GtkWindow* dialog_parent(const MessageDialog& dialog) const;

  std::shared_ptr<BackendCore> core_;
  std::shared_ptr<Opener> opener_;
  std::shared_ptr<DeepLinkRegistrar> deep_link_registrar_;
  std::shared_ptr<SingleInstance> single_instance_;
  std::shared_ptr<Autostart> autostart_;
  std::map<std::string, std::weak_ptr<GtkTray>, std::less<>> trays_;
  std::unique_ptr<GtkTestHook> test_hook_;  // only when the tests ask for it
  GMainLoop* loop_ = nullptr;
};

}  // namespace murmurscope::shell::gtk

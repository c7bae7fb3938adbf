/*
 * Starts GTK on X11 and gathers windows, trays, dialogs, menus, clipboard and system services
 * behind one backend object. create() sets the environment, opens the display and fills a shared
 * core, which windows and trays then receive; the thread that calls it becomes the main thread.
 * The host is attached afterwards, and run_loop() blocks until quit_loop(). Closing the core's
 * queue is what marks the backend as finished, even if the loop never ran. Most other methods
 * forward to a helper and turn its error into the shell's own type.
 */
#include "shell/gtk/gtk_backend.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/own_environment.h"
#include "log_pipeline/log.h"
#include "shell/core/app/os_info.h"
#include "shell/core/app/path_resolver.h"
#include "shell/gtk/backend_core.h"
#include "shell/gtk/gtk_clipboard.h"
#include "shell/gtk/gtk_dialogs.h"
#include "shell/gtk/gtk_init_without_gl.h"
#include "shell/gtk/gtk_monitors.h"
#include "shell/gtk/gtk_native_window.h"
#include "shell/gtk/gtk_test_hook.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/gtk_window_menus.h"
#include "shell/gtk/image_file.h"
#include "shell/gtk/log_target.h"
#include "shell/linux/gio_opener.h"
#include "shell/linux/unix_socket_single_instance.h"
#include "shell/linux/xdg_autostart.h"
#include "shell/linux/xdg_deep_link_registrar.h"

namespace murmurscope::shell::gtk {
namespace {

// Follows the kernel's link to the running program. On failure the path is empty and no error is
// reported.
std::filesystem::path this_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

// Touches A to Z only, independent of the locale, so the bytes of UTF-8 letters outside ASCII stay
// as they are.
std::string lower_case(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

void set_default_window_icon(const Image& icon) {
  // The pixbuf reads width * 4 bytes for each row, so a shorter buffer would be read past its end.
  // A 32x32 icon needs exactly 4096 bytes. The product is computed as size_t, so large dimensions
  // do not wrap in 32 bits.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    log::warn(kTarget, "The window icon is not an image of {}x{}", icon.width, icon.height);
    return;
  }
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the caller's image staying
  // alive.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  // The pixbuf holds its own reference to the bytes; this drops only ours, as the later unref does
  // for the pixbuf once GTK has it.
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

// The web engine's cache once lived in the data folder; it is rebuilt in the cache folder.
void remove_earlier_cache(const std::filesystem::path& earlier) {
  std::error_code error;
  // If the check itself fails, exists() returns false and the folder is quietly left. Only a
  // failed removal is logged, and neither stops the start.
  if (!std::filesystem::exists(earlier, error)) return;
  std::filesystem::remove_all(earlier, error);
  if (error)
    log::warn(kTarget, "Failed to remove the earlier web cache {}: {}", earlier.string(),
              error.message());
}

}  // namespace

// The order matters: backend choice, environment and program names must be in place before GTK
// opens the display. A display that cannot be opened is the one error returned, before any backend
// exists.
std::expected<std::shared_ptr<GtkBackend>, std::string> GtkBackend::create(Options options) {
  // Limits GDK to X11, so in a Wayland session the program needs an X server such as XWayland.
  gdk_set_allowed_backends("x11");
  // The pages draw on the processor (see the windows' settings); without these WebKit still
  // opens a GL display in each of its processes, and a software driver weighs tens of megabytes.
  // A value the user set is kept. The web processes inherit them; programs we launch do not.
  base::set_for_own_use("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  base::set_for_own_use("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // The pages are small forms, mostly idle: JavaScriptCore's compilers and their code would cost
  // the web process some twenty megabytes for scripts its interpreter runs fast enough.
  base::set_for_own_use("JSC_useJIT", "0");
  // WebKit still opens an EGL display in each web process and ends one that gets none; the vendor
  // shipped with the program (beside it, or in its installed library folder) answers it without
  // loading a GL driver.
  std::error_code no_vendor;
  // If the folders are unknown or the vendor file is missing, the variable is simply not set here
  // and the start goes on.
  if (auto folders = own_program_folders(); folders) {
    if (auto vendor = folders->libraries / "egl_without_driver.json";
        std::filesystem::is_regular_file(vendor, no_vendor))
      base::set_for_own_use("__EGL_VENDOR_LIBRARY_FILENAMES", vendor.c_str());
  }
  // Before the display opens: GDK names the windows' class from these when it makes them.
  g_set_prgname(lower_case(options.product_name).c_str());
  gdk_set_program_class(options.product_name.c_str());
  if (!gtk_init_without_gl()) {
    // getenv returns null when the variable is unset, which must not reach the formatter as a
    // string.
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(
        fmt::format("cannot open the X display \"{}\"", display != nullptr ? display : ""));
  }
  auto backend = std::shared_ptr<GtkBackend>(new GtkBackend());
  auto core = std::make_shared<BackendCore>();
  core->queue = std::make_shared<MainQueue>();
  // on_main_thread() compares against this id, so create() has to run on the thread that will
  // later call run_loop().
  core->main_thread = std::this_thread::get_id();
  core->os_info = current_os_info().to_json();
  core->identifier = options.identifier;
  core->product_name = options.product_name;
  core->tray_open_label =
      options.tray_open_label.value_or(fmt::format("Open {}", options.product_name));
  // Without assets an empty set takes their place, so the contexts get a valid pointer.
  auto assets = options.assets ? options.assets : std::make_shared<const EmbeddedFiles>();
  // This folder is distinct from the "webview" folder handed to the contexts just below, which is
  // kept.
  remove_earlier_cache(options.local_data_dir / "webview-cache");
  core->contexts = std::make_unique<WebContexts>(
      WebContexts::Options{assets, options.pages, options.local_data_dir,
                           options.local_data_dir / "webview", options.cache_dir});
  if (options.window_icon) set_default_window_icon(*options.window_icon);
  // The local pointer is empty from here on; later steps must go through backend->core_.
  backend->core_ = std::move(core);

  // value_or evaluates its argument first, so the link is read even when the options name an
  // executable. The path goes to both the deep link registrar and the autostart entry.
  std::filesystem::path executable = options.executable.value_or(this_executable());
  // A service given in the options replaces the Linux one; the registrar and the single instance
  // follow the same rule.
  backend->opener_ = options.opener ? options.opener : std::make_shared<linux::GioOpener>();
  backend->deep_link_registrar_ =
      options.deep_link_registrar
          ? options.deep_link_registrar
          : std::make_shared<linux::XdgDeepLinkRegistrar>(linux::XdgDeepLinkRegistrar::Options{
                options.identifier, options.product_name, executable});
  // Named and drawn after the application identifier, as the launcher and its icons are; the
  // entry once went by the product name.
  backend->autostart_ =
      std::make_shared<linux::XdgAutostart>(linux::XdgAutostart::Options{options.identifier,
                                                                         options.product_name,
                                                                         options.identifier,
                                                                         executable,
                                                                         {},
                                                                         {options.product_name}});
  backend->single_instance_ = options.single_instance
                                  ? options.single_instance
                                  : std::make_shared<linux::UnixSocketSingleInstance>();
  // Comes last because it is handed the finished core.
  backend->test_hook_ = GtkTestHook::start_if_asked(backend->core_);
  return backend;
}

// Windows and trays are given the same core and may outlive the backend. Clearing the host keeps
// them from reaching it through the core, and closing the queue marks the end for those who post.
GtkBackend::~GtkBackend() {
  if (core_) {
    core_->host = nullptr;
    core_->queue->close();
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

// The pointer is not owned: the host must stay alive while attached. It is null until this call.
void GtkBackend::attach(BackendHost* host) { core_->host = host; }

bool GtkBackend::post(std::function<void()> work) { return core_->queue->post(std::move(work)); }

bool GtkBackend::is_main_thread() const { return core_->on_main_thread(); }

void GtkBackend::run_loop() {
  if (!is_main_thread()) {
    log::error(kTarget, "The main loop must run on the thread that started GTK");
    return;
  }
  // If quit_loop() came before the loop existed, there was nothing to stop; the closed queue is
  // the only trace of it. Without this check the loop would start and wait for a quit that has
  // already happened.
  if (core_->queue->closed()) return;
  // Made on first use and kept, so quit_loop() can find it; the destructor releases it.
  if (loop_ == nullptr) loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
}

void GtkBackend::quit_loop() {
  core_->queue->close();
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

ShellResult<std::shared_ptr<NativeWindow>> GtkBackend::create_window(const WindowConfig& config,
                                                                     const std::string& page_url) {
  auto window = GtkNativeWindow::create(core_, config, page_url);
  if (!window) return std::unexpected(window.error());
  return std::shared_ptr<NativeWindow>(std::move(*window));
}

ShellResult<std::vector<Monitor>> GtkBackend::available_monitors() { return gdk_monitors(); }
ShellResult<std::optional<Monitor>> GtkBackend::primary_monitor() { return gdk_primary_monitor(); }
ShellResult<PhysicalPosition> GtkBackend::cursor_position() { return gdk_cursor_position(); }

ShellResult<std::shared_ptr<NativeTray>> GtkBackend::create_tray(const NativeTrayConfig& config) {
  auto tray = GtkTray::create(core_, config);
  if (!tray) return std::unexpected(tray.error());
  // The map holds only a weak reference, so the caller's pointer decides how long the tray lives.
  // A second tray with the same id takes over the entry.
  trays_[config.id] = *tray;
  return std::shared_ptr<NativeTray>(std::move(*tray));
}

// Returns null both for an unknown id and for a tray that has since been destroyed.
std::shared_ptr<GtkTray> GtkBackend::tray(std::string_view id) const {
  auto found = trays_.find(id);
  return found == trays_.end() ? nullptr : found->second.lock();
}

ShellResult<Image> GtkBackend::load_image(const std::filesystem::path& path) {
  auto image = read_image_file(path);
  if (!image) return std::unexpected(ShellError::backend(image.error()));
  return std::move(*image);
}

// A dialog that names no parent, or a label with no live window, gets null and is shown without a
// parent instead of failing.
GtkWindow* GtkBackend::dialog_parent(const MessageDialog& dialog) const {
  if (!dialog.parent_window) return nullptr;
  auto found = core_->windows.find(*dialog.parent_window);
  return found != core_->windows.end() ? GTK_WINDOW(found->second) : nullptr;
}

bool GtkBackend::message_blocking(const MessageDialog& dialog) {
  return run_message_dialog(dialog, dialog_parent(dialog));
}

void GtkBackend::message_async(const MessageDialog& dialog, std::function<void(bool)> answer) {
  show_message_dialog(dialog, dialog_parent(dialog), std::move(answer));
}

ShellResult<Image> GtkBackend::decode_image(std::span<const std::uint8_t> bytes) {
  auto image = decode_image_bytes(bytes);
  if (!image) return std::unexpected(ShellError::backend(image.error()));
  return std::move(*image);
}

ShellResult<> GtkBackend::set_app_menu(std::optional<NativeMenu> menu, MenuActivation on_activate,
                                       std::string host_window) {
  // The core's menu fields belong to the main thread and have no lock, so a call from elsewhere is
  // refused before anything changes.
  if (!is_main_thread())
    return std::unexpected(ShellError{ShellError::Kind::kNotOnMainThread, "set_app_menu"});
  core_->app_menu = std::move(menu);
  core_->app_menu_window = std::move(host_window);
  core_->app_menu_activation = std::move(on_activate);
  // Runs after all three fields are set, because it works from the core and would otherwise mix
  // the old and new menu, window or callback.
  refresh_app_menu(*core_);
  // Trays are refreshed as well; entries whose tray is gone are skipped.
  for (const auto& [id, weak] : trays_)
    if (auto tray = weak.lock()) tray->refresh_menu();
  return {};
}

void GtkBackend::read_clipboard_image(ClipboardImageAnswer answer) {
  request_clipboard_png([answer = std::move(answer)](ClipboardPng png) {
    // The return keeps a failed read from falling through to the dereference below, and the caller
    // gets a single answer either way.
    if (!png) return answer(std::unexpected(ShellError::backend(std::move(png.error()))));
    answer(std::move(*png));
  });
}

Opener& GtkBackend::opener() { return *opener_; }
DeepLinkRegistrar& GtkBackend::deep_link_registrar() { return *deep_link_registrar_; }
SingleInstance& GtkBackend::single_instance() { return *single_instance_; }

// Explicit cleanup for an exit that may not run destructors: it gives up the single instance, then
// removes the tray images still on disk.
void GtkBackend::release_before_exit() {
  single_instance_->release();
  remove_tray_icon_files(*core_);
}
Autostart& GtkBackend::autostart() { return *autostart_; }

}  // namespace murmurscope::shell::gtk

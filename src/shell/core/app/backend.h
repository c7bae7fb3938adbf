// What the shell needs of a windowing toolkit, kept small so that the GTK backend and the
// headless test backend implement the same thing. The shell core calls a backend only through
// these interfaces; a backend calls back into the shell only through BackendHost.
//
// Threads: post(), is_main_thread(), quit_loop(), opener(), deep_link_registrar(),
// single_instance() and load_image() may be called from any thread. Everything else, every
// NativeWindow / NativeTray member and every BackendHost call, happens on the main thread (the
// thread that runs run_loop()).
//
// The pieces a backend deals in have headers of their own (native_window.h, native_tray.h,
// native_menu.h, page_message.h, message_dialog.h, the facilities opener.h,
// deep_link_registrar.h, single_instance.h, autostart.h, and backend_host.h); include the one
// you use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/core/app/autostart.h"
#include "shell/core/app/backend_host.h"
#include "shell/core/app/deep_link_registrar.h"
#include "shell/core/app/geometry.h"
#include "shell/core/app/image.h"
#include "shell/core/app/message_dialog.h"
#include "shell/core/app/native_menu.h"
#include "shell/core/app/native_tray.h"
#include "shell/core/app/native_window.h"
#include "shell/core/app/opener.h"
#include "shell/core/app/shell_error.h"
#include "shell/core/app/single_instance.h"
#include "shell/core/window_config/window_config.h"

namespace murmurscope::shell {

class Backend {
 public:
  virtual ~Backend() = default;

  // Called before anything else with the shell that receives the callbacks, and with nullptr
  // when that shell ends: from then on no callback may reach it.
  virtual void attach(BackendHost* host) = 0;

  // Main loop. post() queues `work` for the main thread and is false once the loop has quit.
  virtual bool post(std::function<void()> work) = 0;
  virtual bool is_main_thread() const = 0;
  // Runs the loop on the calling thread, which becomes the main thread, until quit_loop().
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;

  // `page_url` is the full address to load ("app://localhost/index.html?page=main" or an
  // external address); everything else comes from `config`.
  virtual ShellResult<std::shared_ptr<NativeWindow>> create_window(const WindowConfig& config,
                                                                   const std::string& page_url) = 0;

  virtual ShellResult<std::vector<Monitor>> available_monitors() = 0;
  virtual ShellResult<std::optional<Monitor>> primary_monitor() = 0;
  virtual ShellResult<PhysicalPosition> cursor_position() = 0;

  virtual ShellResult<std::shared_ptr<NativeTray>> create_tray(const NativeTrayConfig& config) = 0;
  // Reads an image file (PNG) into RGBA; any thread.
  virtual ShellResult<Image> load_image(const std::filesystem::path& path) = 0;

  // Blocks the main thread (the loop keeps serving other work) until the user answers; true for
  // the accepting button (Ok / Yes / the custom ok).
  virtual bool message_blocking(const MessageDialog& dialog) = 0;
  // Returns at once; `answer` runs on the main thread later.
  virtual void message_async(const MessageDialog& dialog, std::function<void(bool)> answer) = 0;

  virtual Opener& opener() = 0;
  virtual DeepLinkRegistrar& deep_link_registrar() = 0;
  virtual SingleInstance& single_instance() = 0;
  // Gives up, right before the process ends, what would outlive it: the single-instance socket
  // and any file the backend wrote for itself. Once; any thread.
  virtual void release_before_exit() { single_instance().release(); }

  // ---- added members: a backend that lacks one answers kNotSupported ----
  // Log-on start; the default answers UnsupportedAutostart::kText.
  virtual Autostart& autostart() {
    static UnsupportedAutostart unsupported;
    return unsupported;
  }
  // Decodes an image file's bytes (PNG) into RGBA; any thread.
  virtual ShellResult<Image> decode_image(std::span<const std::uint8_t> /*bytes*/) {
    return not_supported("decoding images from bytes");
  }
  // The application's menu (nothing: none), shown on the window `host_window` (a backend with
  // menu bars: as that window's menu bar while it is decorated); a window's own menu wins over
  // it. The shell chooses the window.
  virtual ShellResult<> set_app_menu(std::optional<NativeMenu> /*menu*/,
                                     MenuActivation /*on_activate*/, std::string /*host_window*/) {
    return not_supported("application menus");
  }
  // The clipboard's image as PNG bytes (nothing when it holds none). Main thread; `answer` runs
  // on the main thread, once, within a bound of the backend's: a clipboard owner that never
  // answers must not hold a page's paste.
  using ClipboardImageAnswer =
      std::function<void(ShellResult<std::optional<std::vector<std::uint8_t>>>)>;
  virtual void read_clipboard_image(ClipboardImageAnswer answer) {
    answer(not_supported("reading images from the clipboard"));
  }
};

}  // namespace murmurscope::shell

// What the shell needs of a windowing toolkit, kept small so that the GTK backend and the
// headless test backend implement the same thing. The shell core calls a backend only through
// these interfaces; a backend calls back into the shell only through BackendHost.
//
// Threads: post(), is_main_thread(), quit_loop(), opener(), deep_link_registrar(),
// single_instance() and load_image() may be called from any thread. Everything else, every
// NativeWindow / NativeTray member and every BackendHost call, happens on the main thread (the
// thread that runs run_loop()).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/core/app/geometry.h"
#include "shell/core/app/resolver.h"
#include "shell/core/app/shell_error.h"
#include "shell/core/window_config/window_config.h"

namespace murmurscope::shell {

template <typename T = void>
using ShellResult = std::expected<T, ShellError>;

// What the default bodies of members added after the first backends answer.
inline std::unexpected<ShellError> not_supported(std::string what) {
  return std::unexpected(ShellError{ShellError::Kind::kNotSupported, std::move(what)});
}

// ---- pages --------------------------------------------------------------------------------

// What the shell hands a page of its own scheme when it loads: the per-load secret that the
// bridge script sends with every call, and the plugins' page scripts to run at document start.
struct PageBridge {
  std::string secret;
  std::vector<std::string> scripts;
};

// One call from a page, as the backend received it. `window_label` and `webview_label` come
// from the backend's own knowledge of the sending webview, never from the page.
struct PageMessage {
  std::string window_label;
  std::string webview_label;
  std::string page_url;  // the webview's current address, as the toolkit reports it
  std::string secret;    // what the page's bridge sent; empty when it sent none
  std::string command;
  InvokePayload payload;
  std::function<void(const Reply&)> reply;  // called once, on the main thread
};

// An event for the page-side listeners `listener_ids` of one webview.
struct PageEvent {
  std::string name;
  std::string payload;  // JSON text
  std::vector<std::uint32_t> listener_ids;
  bool operator==(const PageEvent&) const = default;
};

// ---- tray -----------------------------------------------------------------------------------

struct Image {
  std::vector<std::uint8_t> rgba;  // row-major, 4 bytes per pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Image&) const = default;
};

// ---- menus ----------------------------------------------------------------------------------
// A menu as a backend shows it: a snapshot of the shell's menu model, rebuilt and handed over
// again whenever the model changes. Choosing an item reports its `token` through the
// MenuActivation given with the snapshot; the shell decides what the choice does (predefined
// items included), so a backend performs no action of its own.

// A key combination as the menu shows and binds it ("CmdOrCtrl" already mapped to Ctrl).
struct Accelerator {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  // "A"…"Z", "0"…"9", "F1"…"F24", a named key ("Enter", "Escape", "Tab", "Space", "Backspace",
  // "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right") or
  // one printable ASCII character ("+", ",", "/").
  std::string key;
  std::string text;  // canonical form, "Ctrl+Shift+N"
  bool operator==(const Accelerator&) const = default;
};

enum class PredefinedMenuItem {
  kSeparator,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kMinimize,
  kMaximize,
  kFullscreen,
  kCloseWindow,
  kQuit,
  kAbout,
};

struct NativeMenuItem {
  enum class Kind { kItem, kCheck, kSubmenu, kPredefined };
  Kind kind = Kind::kItem;
  std::uint64_t token = 0;  // what activation reports; unique within the application's run
  std::string id;           // the item's id in the model (for logs and tests)
  std::string text;         // a "_" before a letter makes it the mnemonic; "__" is a "_"
  bool enabled = true;
  std::optional<Accelerator> accelerator;
  bool checked = false;       // kCheck
  std::optional<Image> icon;  // shown beside the text where the toolkit can
  PredefinedMenuItem predefined = PredefinedMenuItem::kSeparator;  // kPredefined
  std::vector<NativeMenuItem> items;                               // kSubmenu
  bool operator==(const NativeMenuItem&) const = default;
};

struct NativeMenu {
  std::vector<NativeMenuItem> items;
  bool operator==(const NativeMenu&) const = default;
};

// Called on the main thread with the token of the chosen item. A check item's checked state is
// the shell's to flip: the backend reports the click and shows what the next snapshot says.
using MenuActivation = std::function<void(std::uint64_t token)>;

enum class MouseButton { kLeft, kRight, kMiddle };
enum class MouseButtonState { kUp, kDown };

struct TrayEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  std::string id;
  MouseButton button = MouseButton::kLeft;         // click kinds only
  MouseButtonState state = MouseButtonState::kUp;  // kClick only
  PhysicalPosition position;
  std::optional<Rect> rect;
};

struct NativeTrayConfig {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
};

class NativeTray {
 public:
  virtual ~NativeTray() = default;
  // The icon's place on screen; nothing when the platform does not tell.
  virtual ShellResult<std::optional<Rect>> rect() = 0;
  virtual ShellResult<> set_icon(std::optional<Image> icon) = 0;
  virtual ShellResult<> set_tooltip(std::optional<std::string> tooltip) = 0;
  virtual ShellResult<> set_visible(bool visible) = 0;
  // Removes the icon; the object is not used afterwards.
  virtual void remove() = 0;
  // The menu that the icon opens (nothing: none). Replaces the one before.
  virtual ShellResult<> set_menu(std::optional<NativeMenu> /*menu*/,
                                 MenuActivation /*on_activate*/) {
    return not_supported("tray menus");
  }
};

// ---- windows --------------------------------------------------------------------------------

// Window states that are switched on and off. kMaximized and kMinimized set the state (maximize
// or restore, minimize or restore); kIgnoreCursorEvents lets pointer events pass through the
// window; kContentProtected keeps the window out of screen captures where the platform can.
enum class WindowFlag {
  kAlwaysOnTop,
  kDecorations,
  kResizable,
  kMaximizable,
  kMinimizable,
  kClosable,
  kContentProtected,
  kShadow,
  kVisibleOnAllWorkspaces,
  kIgnoreCursorEvents,
  kFullscreen,
  kMaximized,
  kMinimized,
};

// Limits of the inner size in logical pixels; an absent limit is no limit.
struct SizeConstraints {
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool operator==(const SizeConstraints&) const = default;
};

// What the standard edit items do, on the page that has the keyboard focus in the window.
enum class EditingCommand { kUndo, kRedo, kCut, kCopy, kPaste, kSelectAll };

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual ShellResult<> show() = 0;
  virtual ShellResult<> hide() = 0;
  virtual ShellResult<> set_focus() = 0;
  virtual ShellResult<bool> is_visible() = 0;
  virtual ShellResult<bool> is_focused() = 0;
  // The address the webview shows now (follows in-page navigation).
  virtual ShellResult<std::string> url() = 0;
  virtual ShellResult<> set_position(const Position& position) = 0;  // outer top-left
  virtual ShellResult<> set_size(const Size& size) = 0;              // inner size
  virtual ShellResult<PhysicalPosition> inner_position() = 0;
  virtual ShellResult<PhysicalPosition> outer_position() = 0;
  virtual ShellResult<PhysicalSize> inner_size() = 0;
  virtual ShellResult<PhysicalSize> outer_size() = 0;
  virtual ShellResult<double> scale_factor() = 0;
  virtual ShellResult<std::optional<Monitor>> current_monitor() = 0;
  // Starts a move with the pointer, from the last button press in the window.
  virtual ShellResult<> start_dragging() = 0;
  // Closes the window for good. The backend reports BackendHost::on_window_destroyed afterwards.
  virtual ShellResult<> destroy() = 0;
  // Sends an event to the window's webview.
  virtual void deliver_event(const PageEvent& event) = 0;

  // ---- added members: a backend that lacks one answers kNotSupported ----
  virtual ShellResult<> set_flag(WindowFlag /*flag*/, bool /*on*/) {
    return not_supported("this window setting");
  }
  virtual ShellResult<bool> flag(WindowFlag /*flag*/) { return not_supported("this window query"); }
  virtual ShellResult<> set_size_constraints(const SizeConstraints& /*constraints*/) {
    return not_supported("window size limits");
  }
  virtual ShellResult<std::string> title() { return not_supported("window titles"); }
  // The theme the window is drawn with; nothing when the platform does not tell.
  virtual ShellResult<std::optional<Theme>> theme() { return not_supported("window themes"); }
  virtual ShellResult<> run_editing_command(EditingCommand /*command*/) {
    return not_supported("editing commands");
  }
  // The window's own menu bar (nothing: none). Replaces the one before.
  virtual ShellResult<> set_menu(std::optional<NativeMenu> /*menu*/,
                                 MenuActivation /*on_activate*/) {
    return not_supported("window menus");
  }
  // Shows `menu` as a pop-up over the window at `at` (relative to the window's inner top-left),
  // or at the pointer when nothing is given, and returns at once. A choice is reported through
  // `on_activate`; `on_closed` runs exactly once when the menu has closed, after the choice was
  // reported (GTK deactivates a menu before its item's "activate": post `on_closed`). When this
  // returns an error neither callback runs.
  virtual ShellResult<> popup_menu(const NativeMenu& /*menu*/, std::optional<Position> /*at*/,
                                   MenuActivation /*on_activate*/,
                                   std::function<void()> /*on_closed*/) {
    return not_supported("pop-up menus");
  }
};

// ---- dialogs --------------------------------------------------------------------------------

struct MessageDialog {
  enum class Kind { kInfo, kWarning, kError };
  struct Ok {};
  struct OkCancel {};
  struct YesNo {};
  struct OkCustom {
    std::string ok;
  };
  struct OkCancelCustom {
    std::string ok;
    std::string cancel;
  };
  using Buttons = std::variant<Ok, OkCancel, YesNo, OkCustom, OkCancelCustom>;

  std::string title;
  std::string text;
  Kind kind = Kind::kInfo;
  Buttons buttons = Ok{};
  std::optional<std::string> parent_window;  // label
};

// ---- facilities that are not windows -------------------------------------------------------

// Opens things with the user's default programs, without waiting for them. Any thread.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  virtual std::expected<void, std::string> reveal_item_in_dir(
      const std::filesystem::path& path) = 0;
};

// Makes the operating system start this program for addresses of the given schemes. Any thread.
class DeepLinkRegistrar {
 public:
  virtual ~DeepLinkRegistrar() = default;
  virtual std::expected<void, std::string> register_schemes(
      std::span<const std::string> schemes) = 0;
};

// One running instance per user. Any thread; `on_notice` is called on a thread of the
// facility's own, and the caller posts it to the main loop.
class SingleInstance {
 public:
  enum class Role { kPrimary, kSecondary, kUnreachable };
  using Notice = std::function<void(std::vector<std::string> args, std::string cwd)>;

  virtual ~SingleInstance() = default;
  // kSecondary: the running instance was told `args` and `cwd`; the caller should end.
  // kUnreachable: an instance runs but could not be handed this launch (the reason is logged);
  // the caller must end with a failure rather than run beside it.
  virtual std::expected<Role, std::string> acquire(std::string_view identifier,
                                                   std::span<const std::string> args,
                                                   std::string_view cwd, Notice on_notice) = 0;
  // Gives up the instance (lock and socket), so that a new process can take it over.
  virtual void release() = 0;
};

// Starts this program when the user logs on. Any thread; members must not block for long.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

// What a backend without log-on start answers.
class UnsupportedAutostart final : public Autostart {
 public:
  static constexpr std::string_view kText = "autostart is not available on this platform";
  std::expected<void, std::string> enable() override { return std::unexpected(std::string(kText)); }
  std::expected<void, std::string> disable() override {
    return std::unexpected(std::string(kText));
  }
  std::expected<bool, std::string> is_enabled() override {
    return std::unexpected(std::string(kText));
  }
};

// ---- the shell side, as the backend sees it -------------------------------------------------

class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // A page starts loading `url` in a webview. The bridge (secret and scripts) for pages of the
  // shell's own scheme; nothing for every other page, which must get no bridge at all.
  virtual std::optional<PageBridge> on_page_load(std::string_view webview_label,
                                                 std::string_view url) = 0;
  virtual void on_page_message(PageMessage message) = 0;
  // The user asked to close the window. True: destroy it now; false: a page decides.
  virtual bool on_close_requested(std::string_view window_label) = 0;
  virtual void on_window_destroyed(std::string_view window_label) = 0;
  virtual void on_window_focus_changed(std::string_view window_label, bool focused) = 0;
  virtual void on_tray_event(const TrayEvent& event) = 0;
};

// ---- the backend ------------------------------------------------------------------------------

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
};

}  // namespace murmurscope::shell

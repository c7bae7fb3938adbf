// A cheap, copyable handle to the running application: typed state, events, windows, monitors,
// the tray, dialogs, the platform facilities, the main loop and the exit paths. Every member may
// be called from any thread unless its comment says otherwise; window work is carried to the
// main thread by the shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "shell/core/app/backend.h"
#include "shell/core/app/process_handover.h"
#include "shell/core/app/state_map.h"

namespace murmurscope::shell {

class Window;
class Tray;
class Plugin;
class PathResolver;
struct Context;
namespace detail {
class AppCore;
}

using EventId = std::uint32_t;

// An application event as native listeners receive it.
struct Event {
  std::string name;
  std::string payload;  // JSON text
  EventId id = 0;       // the receiving listener's id
};

using EventListener = std::function<void(const Event&)>;

// True for a non-empty name of ASCII letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

using TrayEventHandler = std::function<void(const class AppHandle&, const TrayEvent&)>;

struct TrayConfig {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  TrayEventHandler on_event;  // runs on the main thread
  // The menu the icon shows while no page has given it one (nothing: no menu then); its choices
  // are reported to `on_fallback_activate`, on the main thread.
  std::optional<NativeMenu> fallback_menu{};
  MenuActivation on_fallback_activate{};
};

inline constexpr std::chrono::milliseconds kMainThreadWait{10000};

class WeakAppHandle;

// The window that carries the application's menu: the main window.
inline constexpr std::string_view kAppMenuWindow = "main";

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  bool valid() const { return core_ != nullptr; }
  // A handle that does not keep the application alive: for tasks and services that may outlive
  // it (a detached loop, a service kept in state).
  WeakAppHandle downgrade() const;

  // ---- typed state (first registration wins) ----
  template <typename T>
  bool manage(std::shared_ptr<T> value) const {
    return state_map().manage<T>(std::move(value));
  }
  // Throws MissingStateError (naming the type) when T was never registered.
  template <typename T>
  std::shared_ptr<T> state() const {
    return state_map().get<T>();
  }
  template <typename T>
  std::shared_ptr<T> try_state() const {
    return state_map().try_get<T>();
  }

  // ---- events ----
  // Native listeners run synchronously inside the call, on the calling thread, in the order they
  // were added; pages receive the event later, on the main thread, in emit order.
  ShellResult<> emit(std::string_view event, const nlohmann::json& payload = nullptr) const;
  // For payloads whose key order is part of the contract.
  ShellResult<> emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) const;
  // To the pages of the window `label` (and to native listeners).
  ShellResult<> emit_to(std::string_view label, std::string_view event,
                        const nlohmann::json& payload = nullptr) const;
  ShellResult<EventId> listen(std::string_view event, EventListener listener) const;
  void unlisten(EventId id) const;

  // ---- windows ----
  std::shared_ptr<Window> get_window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  // Creates the window on the main thread (waiting for it when called elsewhere).
  ShellResult<std::shared_ptr<Window>> create_window(const WindowConfig& config) const;

  // ---- monitors and cursor ----
  ShellResult<std::vector<Monitor>> available_monitors() const;
  ShellResult<std::optional<Monitor>> primary_monitor() const;
  ShellResult<PhysicalPosition> cursor_position() const;
  // Our own containment test over available_monitors(): none when no monitor holds the point.
  ShellResult<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) const;

  // ---- tray ----
  ShellResult<std::shared_ptr<Tray>> create_tray(TrayConfig config) const;
  std::shared_ptr<Tray> tray_by_id(std::string_view id) const;
  // Removes the icon from the screen; handles to it fail from then on.
  ShellResult<> remove_tray(std::string_view id) const;

  // ---- menus and images ----
  // The application's menu (see Backend::set_app_menu), on the window kAppMenuWindow.
  ShellResult<> set_app_menu(std::optional<NativeMenu> menu, MenuActivation on_activate) const;
  // Reads an image file (PNG), or an image file's bytes, into RGBA; any thread.
  ShellResult<Image> load_image(const std::filesystem::path& path) const;
  ShellResult<Image> decode_image(std::span<const std::uint8_t> bytes) const;
  // Any thread; `answer` runs on the main thread (see Backend::read_clipboard_image).
  void read_clipboard_image(Backend::ClipboardImageAnswer answer) const;

  // ---- dialogs ----
  // Main thread only (elsewhere: kNotOnMainThread). The loop goes on serving other work while
  // the dialog is open.
  ShellResult<bool> message_blocking(const MessageDialog& dialog) const;
  // Any thread; `answer` runs on the main thread.
  void message(const MessageDialog& dialog, std::function<void(bool)> answer) const;

  // ---- platform facilities ----
  Opener& opener() const;
  DeepLinkRegistrar& deep_link_registrar() const;
  SingleInstance& single_instance() const;
  Autostart& autostart() const;

  // ---- main loop ----
  bool is_main_thread() const;
  // Queues `work` for the main thread; fails once the loop has ended.
  ShellResult<> run_on_main(std::function<void()> work) const;
  // Runs `work` on the main thread and gives its result: inline when called there, otherwise
  // posted and waited for at most `bound`.
  template <typename F>
  ShellResult<std::invoke_result_t<F>> run_on_main_sync(
      F work, std::chrono::milliseconds bound = kMainThreadWait) const;

  // ---- exit ----
  // Posts an exit request to the main loop; when it cannot be posted, ends the process with
  // `code` through the exit hook.
  void request_exit(int code) const;
  // An exit request with kRestartExitCode; unless prevented, the shell runs the before-restart
  // callbacks (the single-instance release), starts the new process and ends this one.
  void request_restart() const;
  // Ends the process now with `code` through the exit hook (in production this does not return).
  void exit_process(int code) const;
  // Runs before a restart starts the new process, in the order added.
  void on_before_restart(std::function<void()> callback) const;
  // What the restart's new process gets; called from a before-restart callback.
  void hand_to_replacement(ProcessHandover handover) const;

  // ---- the rest ----
  const PathResolver& path() const;
  const Context& context() const;
  runtime::Runtime& runtime() const;
  template <typename T>
  void spawn(runtime::Task<T> task, std::string what = "task") const {
    runtime().spawn(std::move(task), std::move(what));
  }
  Plugin* plugin(std::string_view name) const;

  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  StateMap& state_map() const;
  Backend& backend() const;
  bool post(std::function<void()> work) const;

  std::shared_ptr<detail::AppCore> core_;
};

// The weak side of AppHandle; any thread.
class WeakAppHandle {
 public:
  WeakAppHandle() = default;
  // The application while it lives; afterwards (or for a default handle) an invalid handle.
  AppHandle upgrade() const { return AppHandle(core_.lock()); }
  bool expired() const { return core_.expired(); }

 private:
  friend class AppHandle;
  explicit WeakAppHandle(std::weak_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  std::weak_ptr<detail::AppCore> core_;
};

inline WeakAppHandle AppHandle::downgrade() const { return WeakAppHandle(core_); }

template <typename F>
ShellResult<std::invoke_result_t<F>> AppHandle::run_on_main_sync(
    F work, std::chrono::milliseconds bound) const {
  using R = std::invoke_result_t<F>;
  if (is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      work();
      return {};
    } else {
      return work();
    }
  }
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  bool posted = post([promise, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        promise->set_value();
      } else {
        promise->set_value(work());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!posted) return std::unexpected(ShellError{ShellError::Kind::kMainLoopClosed, {}});
  if (future.wait_for(bound) != std::future_status::ready) {
    return std::unexpected(ShellError{ShellError::Kind::kMainThreadTimeout, "a posted task"});
  }
  if constexpr (std::is_void_v<R>) {
    future.get();
    return {};
  } else {
    return future.get();
  }
}

}  // namespace murmurscope::shell

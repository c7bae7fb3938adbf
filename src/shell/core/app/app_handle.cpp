/*
 * Forwards an application's calls to the shared core and, through it, to the backend. Calls that
 * need the main thread and give back a result go through run_on_main_sync() and flatten(), while
 * run_on_main(), message() and read_clipboard_image() post their work without waiting for it.
 * Lookups and image decoding are called directly on the caller's thread. The tasks built here
 * carry their own reference to the core, so they do not depend on the handle that queued them.
 */
#include "shell/core/app/app_handle.h"

#include "shell/core/app/app_core.h"

namespace murmurscope::shell {
namespace {

// Joins two layers of failure: the outer error means that the work could not be run on the main
// thread, the inner one that it ran and failed. Callers see one result with whichever error came
// first.
template <typename R>
ShellResult<R> flatten(ShellResult<ShellResult<R>> result) {
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

}  // namespace

StateMap& AppHandle::state_map() const { return core_->states(); }
Backend& AppHandle::backend() const { return core_->backend(); }
bool AppHandle::post(std::function<void()> work) const { return core_->post(std::move(work)); }

ShellResult<> AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  return core_->emit(event, payload, std::nullopt);
}

// Turns the payload into text here because converting it to plain json would sort the keys:
// {"b":1,"a":2} stays in that order instead of becoming {"a":2,"b":1}.
ShellResult<> AppHandle::emit_ordered(std::string_view event,
                                      const nlohmann::ordered_json& payload) const {
  return core_->emit_text(
      event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
      std::nullopt);
}

ShellResult<> AppHandle::emit_to(std::string_view label, std::string_view event,
                                 const nlohmann::json& payload) const {
  return core_->emit(event, payload, label);
}

ShellResult<EventId> AppHandle::listen(std::string_view event, EventListener listener) const {
  // Checked with the same rule as emit_text(), so a listener cannot wait for a name that could
  // never be emitted.
  if (!is_valid_event_name(event)) {
    return std::unexpected(ShellError{ShellError::Kind::kInvalidEventName, std::string(event)});
  }
  return core_->events().listen(std::string(event), std::move(listener));
}

void AppHandle::unlisten(EventId id) const { core_->events().unlisten(id); }

std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const {
  return core_->find_window(label);
}

std::vector<std::shared_ptr<Window>> AppHandle::windows() const { return core_->all_windows(); }

ShellResult<std::shared_ptr<Window>> AppHandle::create_window(const WindowConfig& config) const {
  auto core = core_;
  // The task captures copies of the core and the configuration, so it needs nothing from the
  // caller's stack.
  return flatten(run_on_main_sync([core, config] { return core->create_window_on_main(config); }));
}

ShellResult<std::vector<Monitor>> AppHandle::available_monitors() const {
  auto core = core_;
  return flatten(run_on_main_sync([core] { return core->backend().available_monitors(); }));
}

ShellResult<std::optional<Monitor>> AppHandle::primary_monitor() const {
  auto core = core_;
  return flatten(run_on_main_sync([core] { return core->backend().primary_monitor(); }));
}

ShellResult<PhysicalPosition> AppHandle::cursor_position() const {
  auto core = core_;
  return flatten(run_on_main_sync([core] { return core->backend().cursor_position(); }));
}

ShellResult<std::optional<Monitor>> AppHandle::monitor_from_point(PhysicalPosition point) const {
  auto monitors = available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  // Only the monitor list comes from the main thread; the choice is made on the caller's. The
  // shell:: prefix is needed because the plain name would find this member function.
  return shell::monitor_from_point(*monitors, point);
}

ShellResult<std::shared_ptr<Tray>> AppHandle::create_tray(TrayConfig config) const {
  auto core = core_;
  // Held through a shared pointer so that the task stays copyable, as std::function requires, and
  // can still move the configuration out. The task can therefore use it only once.
  auto shared = std::make_shared<TrayConfig>(std::move(config));
  return flatten(
      run_on_main_sync([core, shared] { return core->create_tray_on_main(std::move(*shared)); }));
}

std::shared_ptr<Tray> AppHandle::tray_by_id(std::string_view id) const {
  return core_->find_tray(id);
}

ShellResult<> AppHandle::remove_tray(std::string_view id) const {
  auto core = core_;
  // The view's text is copied into a string that the task can own.
  std::string key(id);
  return flatten(run_on_main_sync([core, key] { return core->remove_tray_on_main(key); }));
}

ShellResult<> AppHandle::set_app_menu(std::optional<NativeMenu> menu,
                                      MenuActivation on_activate) const {
  auto core = core_;
  // Shared for the same reason as in create_tray(): menu and callback are moved out when the task
  // runs.
  auto shared = std::make_shared<std::pair<std::optional<NativeMenu>, MenuActivation>>(
      std::move(menu), std::move(on_activate));
  return flatten(run_on_main_sync([core, shared] {
    return core->backend().set_app_menu(std::move(shared->first), std::move(shared->second),
                                        std::string(kAppMenuWindow));
  }));
}

ShellResult<Image> AppHandle::load_image(const std::filesystem::path& path) const {
  return backend().load_image(path);
}

ShellResult<Image> AppHandle::decode_image(std::span<const std::uint8_t> bytes) const {
  return backend().decode_image(bytes);
}

void AppHandle::read_clipboard_image(Backend::ClipboardImageAnswer answer) const {
  auto core = core_;
  auto shared = std::make_shared<Backend::ClipboardImageAnswer>(std::move(answer));
  bool posted = post([core, shared] { core->backend().read_clipboard_image(std::move(*shared)); });
  // Only the task moves the answer out, so when posting fails it is still intact here and the
  // caller hears that the loop is closed.
  if (!posted) (*shared)(std::unexpected(ShellError{ShellError::Kind::kMainLoopClosed, ""}));
}

ShellResult<bool> AppHandle::message_blocking(const MessageDialog& dialog) const {
  // Refused on other threads rather than passed to the main one; message() is the variant for
  // those.
  if (!is_main_thread()) {
    return std::unexpected(
        ShellError{ShellError::Kind::kNotOnMainThread, "a blocking message dialog"});
  }
  return backend().message_blocking(dialog);
}

void AppHandle::message(const MessageDialog& dialog, std::function<void(bool)> answer) const {
  auto core = core_;
  // The lambda is mutable because a captured answer is const otherwise and could not be moved on.
  post([core, dialog, answer = std::move(answer)]() mutable {
    core->backend().message_async(dialog, std::move(answer));
  });
}

Opener& AppHandle::opener() const { return backend().opener(); }
DeepLinkRegistrar& AppHandle::deep_link_registrar() const {
  return backend().deep_link_registrar();
}
SingleInstance& AppHandle::single_instance() const { return backend().single_instance(); }
Autostart& AppHandle::autostart() const { return backend().autostart(); }

bool AppHandle::is_main_thread() const { return backend().is_main_thread(); }

// Success means that the work was queued, not that it has run; an exit before its turn drops it.
ShellResult<> AppHandle::run_on_main(std::function<void()> work) const {
  if (!post(std::move(work)))
    return std::unexpected(ShellError{ShellError::Kind::kMainLoopClosed, {}});
  return {};
}

// Goes through the run events, so a plugin or the handler can prevent it. exit_process() asks
// nobody and leaves the windows and the Exit event out.
void AppHandle::request_exit(int code) const { core_->request_exit(code); }
// A restart is an exit request with a reserved code, which finish_exit() recognises. Passing that
// code to request_exit() has the same effect.
void AppHandle::request_restart() const { core_->request_exit(kRestartExitCode); }
void AppHandle::exit_process(int code) const { core_->exit_process(code); }
// The callbacks run in the order they were added, and only when the exit is a restart.
void AppHandle::on_before_restart(std::function<void()> callback) const {
  core_->add_before_restart(std::move(callback));
}
void AppHandle::hand_to_replacement(ProcessHandover handover) const {
  core_->add_to_handover(std::move(handover));
}

const PathResolver& AppHandle::path() const { return core_->paths(); }
const Context& AppHandle::context() const { return core_->context(); }
runtime::Runtime& AppHandle::runtime() const { return core_->runtime(); }
Plugin* AppHandle::plugin(std::string_view name) const { return core_->find_plugin(name); }

}  // namespace murmurscope::shell

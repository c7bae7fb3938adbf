/*
 * Runs one application on a backend's main loop: start() posts begin(), which calls the set-up
 * hook, creates the configured windows and sends Ready to the plugins and then to the run handler.
 * Windows, trays and restart steps are kept under mutex_, while backend calls and callbacks are
 * made with the lock released. An exit goes from request_exit() through handle_exit_request(),
 * where it can be refused, to finish_exit() and exit_process(), whose exited_ flag stops further
 * posted work. teardown() breaks the ownership links that would keep the core alive.
 */
#include "shell/core/app/app_core.h"

#include <fmt/format.h>

#include "base/fatal_stop.h"
#include "base/named_thread.h"
#include "log_pipeline/log.h"
#include "shell/core/app/log_target.h"
#include "shell/core/app/page_origin.h"

namespace murmurscope::shell::detail {

// runtime_view_ is read from the member because the parameter has been moved from by then. This
// relies on the class declaring runtime_ before runtime_view_, as members are initialised in
// declaration order.
AppCore::AppCore(Context context, std::shared_ptr<Backend> backend,
                 std::shared_ptr<runtime::Runtime> runtime, PathResolver paths, ExitHooks hooks)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      runtime_(std::move(runtime)),
      runtime_view_(runtime_.get()),
      paths_(std::move(paths)),
      hooks_(std::move(hooks)) {}

AppCore::~AppCore() = default;

void AppCore::teardown() {
  // A toolkit callback still queued in the backend must not reach a shell that is going away;
  // the backend may also outlive this App (tests build several Apps on one backend).
  if (backend_) backend_->attach(nullptr);
  // Handles held by windows, listeners, plugins and state would otherwise keep each other alive.
  if (owns_runtime_ && runtime_) runtime_->shutdown();
  // A task still queued or waiting on a runtime that was handed in holds a handle to this App: were
  // the App to keep that runtime, neither would ever go. The runtime's owner keeps it as long as
  // it uses handles; its end frees such tasks, and with them the App.
  std::shared_ptr<runtime::Runtime> handed_in;
  // handed_in is declared before the other locals and so is destroyed after them: windows, trays
  // and callbacks are gone before this reference to the runtime is dropped.
  if (!owns_runtime_) handed_in = std::move(runtime_);
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  std::map<std::string, std::shared_ptr<Tray>, std::less<>> trays;
  std::vector<std::function<void()>> callbacks;
  std::vector<std::unique_ptr<Plugin>> ending_plugins;
  {
    // Swapping empties the shared containers without running destructors under the lock. A
    // destructor that called find_window() or find_plugin() would otherwise block on a mutex its
    // own thread holds.
    std::lock_guard lock(mutex_);
    windows.swap(windows_);
    trays.swap(trays_);
    callbacks.swap(before_restart_);
    // A task on a runtime this App does not own may still look a plugin up.
    ending_plugins.swap(plugins);
  }
  events_.clear();
  states_.clear();
  ending_plugins.clear();
  invoke_handler = {};
  setup_hook = {};
  run_handler_ = {};
}

// ---- main loop ----------------------------------------------------------------------------

bool AppCore::post(std::function<void()> work) {
  // exited_ is tested here to refuse new work, and again in the task because the application may
  // exit while the task waits. The weak reference keeps the queue from prolonging the core's life.
  if (exited_.load()) return false;
  std::weak_ptr<AppCore> weak = weak_from_this();
  return backend_->post([weak, work = std::move(work)] {
    // This reference lasts until work() returns, which is why start() and deliver_to_pages() can
    // capture a bare `this`.
    auto self = weak.lock();
    if (!self || self->exited_.load()) return;
    try {
      work();
    } catch (...) {
      self->fatal(fmt::format("A task on the main thread failed: {}",
                              base::describe_exception(std::current_exception())));
    }
  });
}

void AppCore::fatal(const std::string& message) {
  log::error(kTarget, "{}", message);
  base::report_fatal_stop(message);
  // If the exit hook returns, so does this method; begin() therefore returns right after calling
  // it.
  exit_process(base::kFatalExitCode);
}

void AppCore::start(RunEventHandler handler) {
  // Stored before posting, since begin() can run as soon as it is queued and Ready needs the
  // handler.
  run_handler_ = std::move(handler);
  post([this] { begin(); });
}

void AppCore::run(RunEventHandler handler) {
  start(std::move(handler));
  backend_->run_loop();
  // A loop that ended without going through exit_process() still gets the exit hook, with code 0.
  if (!exited_.load()) exit_process(0);
}

void AppCore::begin() {
  if (setup_hook) {
    auto result = setup_hook(handle());
    // The hook may itself have ended the application; its result no longer matters then, and no
    // window may be created.
    if (exited_.load()) return;
    if (!result) {
      fatal(fmt::format("Failed to set up the application: {}", result.error()));
      return;
    }
  }
  for (const auto& config : context_.windows) {
    if (!config.create) continue;
    // Windows are created in configuration order. The first failure is fatal, so Ready is sent
    // only when every window marked for creation exists.
    if (auto created = create_window_on_main(config); !created) {
      fatal(fmt::format("Failed to create the window {}: {}", config.label,
                        created.error().display()));
      return;
    }
  }
  RunEvent ready = run_event::Ready{};
  dispatch_run_event(ready);
}

// All receivers get the same object by reference, so what one of them sets on it is what
// handle_exit_request() reads afterwards.
void AppCore::dispatch_run_event(RunEvent& event) {
  AppHandle app = handle();
  for (auto& plugin : plugins) {
    plugin->on_run_event(app, event);
    if (exited_.load()) return;
  }
  if (run_handler_) run_handler_(app, event);
}

// ---- exit ---------------------------------------------------------------------------------

void AppCore::request_exit(std::optional<int> code) {
  if (exited_.load()) return;
  std::weak_ptr<AppCore> weak = weak_from_this();
  bool posted = post([weak, code] {
    if (auto self = weak.lock()) self->handle_exit_request(code);
  });
  if (!posted) {
    // With no loop to ask, the exit happens on the calling thread. Code 3 is reported as a fatal
    // stop and then used as the exit code; code 0 or no code exits with 0 and no report.
    if (code.value_or(0) != 0)
      base::report_fatal_stop(
          fmt::format("Exit with code {} requested after the event loop ended", *code));
    exit_process(code.value_or(0));
  }
}

void AppCore::handle_exit_request(std::optional<int> code) {
  // Requests arriving once finish_exit() has begun are dropped. After a prevented request exiting_
  // is still false, so the next one is put to the plugins and the handler again.
  if (exiting_ || exited_.load()) return;
  RunEvent event = run_event::ExitRequested(code);
  dispatch_run_event(event);
  if (exited_.load()) return;  // the handler ended the process itself
  if (std::get<run_event::ExitRequested>(event).prevented()) return;
  finish_exit(code.value_or(0));
}

void AppCore::finish_exit(int code) {
  // Set before the windows go, or removing the last one would make on_window_destroyed() request
  // another exit.
  exiting_ = true;
  // The loop walks a copy because on_window_destroyed() erases from windows_. A window that fails
  // to close is logged and dropped all the same, so it cannot hold up the exit.
  for (const auto& window : all_windows()) {
    if (auto destroyed = window->native()->destroy(); !destroyed) {
      log::warn(kTarget, "Failed to close the window {}: {}", window->label(),
                destroyed.error().display());
    }
    on_window_destroyed(window->label());
  }
  RunEvent exit = run_event::Exit{code};
  dispatch_run_event(exit);
  if (exited_.load()) return;
  int exit_code = code;
  // The restart code marks a request and is not the final status: receivers of Exit see it, but
  // the process ends with 0 if the replacement started and 1 if it did not.
  if (code == kRestartExitCode) {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mutex_);
      // Copied so that the steps run unlocked: a step may call add_to_handover(), which takes the
      // same mutex.
      callbacks = before_restart_;
    }
    for (auto& callback : callbacks) {
      // A step that throws is logged; the later steps and the restart still go ahead.
      try {
        callback();
      } catch (...) {
        log::error(kTarget, "A before-restart step failed: {}",
                   base::describe_exception(std::current_exception()));
      }
    }
    ProcessHandover handover;
    {
      std::lock_guard lock(mutex_);
      // Taken only after the steps have run, so that what they handed over is included.
      handover = std::move(handover_);
    }
    // Without a hook the empty result counts as success.
    auto started = hooks_.start_replacement ? hooks_.start_replacement(handover)
                                            : std::expected<void, std::string>{};
    if (started) {
      exit_code = 0;
    } else {
      std::string message =
          fmt::format("Failed to start the new process of a restart: {}", started.error());
      log::error(kTarget, "{}", message);
      base::report_fatal_stop(message);
      exit_code = 1;
    }
  }
  exit_process(exit_code);
}

void AppCore::exit_process(int code) {
  // The first caller wins: exchange() returns the old value, so a later call does nothing, even
  // with another code. The flag is up before the hook runs, so tasks still queued are skipped.
  if (exited_.exchange(true)) return;
  // The process ends without running destructors: nothing else would remove these.
  backend_->release_before_exit();
  if (hooks_.process_exit) {
    hooks_.process_exit(code);
  } else {
    default_process_exit(code);
  }
  // Reached only when the hook returns. It lets run_loop() come back to run(), which finds exited_
  // set.
  backend_->quit_loop();
}

void AppCore::add_to_handover(ProcessHandover more) {
  std::lock_guard lock(mutex_);
  handover_.environment.insert(handover_.environment.end(), more.environment.begin(),
                               more.environment.end());
  handover_.descriptors.insert(handover_.descriptors.end(), more.descriptors.begin(),
                               more.descriptors.end());
}

void AppCore::add_before_restart(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  before_restart_.push_back(std::move(callback));
}

// ---- windows ------------------------------------------------------------------------------

ShellResult<std::shared_ptr<Window>> AppCore::create_window_on_main(const WindowConfig& config) {
  if (!is_valid_window_label(config.label)) {
    return std::unexpected(ShellError{ShellError::Kind::kInvalidWindowLabel, config.label});
  }
  // Without this check the insert below would silently replace the window that has this label.
  if (find_window(config.label)) {
    return std::unexpected(ShellError{ShellError::Kind::kWindowLabelTaken, config.label});
  }
  auto native = backend_->create_window(config, page_address(config));
  if (!native) return std::unexpected(native.error());
  auto window = std::make_shared<Window>(config.label, std::move(*native), weak_from_this());
  // Locked only for the insert: a backend that calls back into find_window() during creation would
  // otherwise deadlock.
  std::lock_guard lock(mutex_);
  windows_[config.label] = window;
  return window;
}

// Returns shared ownership, so the object stays valid for the caller even if the window is removed
// from the map meanwhile.
std::shared_ptr<Window> AppCore::find_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Window>> AppCore::all_windows() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Window>> all;
  for (const auto& [label, window] : windows_) all.push_back(window);
  return all;
}

ShellResult<> AppCore::close_window(const std::string& label) {
  if (!find_window(label))
    return std::unexpected(ShellError{ShellError::Kind::kWindowNotFound, label});
  // Success does not mean that the window is gone. If its page listens for close requests, the
  // page is told and the window stays open until something destroys it.
  if (on_close_requested(label)) return destroy_window(label);
  return {};
}

ShellResult<> AppCore::destroy_window(const std::string& label) {
  auto window = find_window(label);
  if (!window) return std::unexpected(ShellError{ShellError::Kind::kWindowNotFound, label});
  if (auto destroyed = window->native()->destroy(); !destroyed) return destroyed;
  on_window_destroyed(label);  // a no-op when the backend already reported it
  return {};
}

bool AppCore::on_close_requested(std::string_view window_label) {
  if (!events_.has_page_listener(window_label, kCloseRequestedEvent)) return true;
  (void)emit(kCloseRequestedEvent, nullptr, window_label);
  return false;
}

// Must run on the main thread, as page_secrets_ and exiting_ are used without a lock. A second
// report for the same label finds nothing and returns, so the clean-up runs once per window.
void AppCore::on_window_destroyed(std::string_view window_label) {
  std::shared_ptr<Window> window;
  bool none_left = false;
  {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(window_label);
    if (found == windows_.end()) return;
    window = found->second;
    windows_.erase(found);
    none_left = windows_.empty();
  }
  window->mark_destroyed();
  page_secrets_.erase(std::string(window_label));
  events_.forget_webview(window_label);
  // No code is passed, so receivers of ExitRequested can tell the last window closing from an exit
  // with code 0.
  if (none_left && !exiting_) request_exit(std::nullopt);
}

void AppCore::on_window_focus_changed(std::string_view window_label, bool focused) {
  (void)emit(kFocusChangedEvent, focused, window_label);
}

// ---- tray ---------------------------------------------------------------------------------

ShellResult<std::shared_ptr<Tray>> AppCore::create_tray_on_main(TrayConfig config) {
  if (find_tray(config.id))
    return std::unexpected(ShellError{ShellError::Kind::kTrayIdTaken, config.id});
  auto native = backend_->create_tray(NativeTrayConfig{config.id, config.icon, config.tooltip});
  if (!native) return std::unexpected(native.error());
  // The menu is set from copies, since the Tray below takes over the originals.
  if (config.fallback_menu) {
    // A desktop whose tray shows no menu still has the icon.
    if (auto shown = (*native)->set_menu(config.fallback_menu, config.on_fallback_activate); !shown)
      log::warn(kTarget, "The tray icon {} shows no menu: {}", config.id, shown.error().display());
  }
  auto tray = std::make_shared<Tray>(config.id, std::move(*native), std::move(config.on_event),
                                     weak_from_this(), std::move(config.fallback_menu),
                                     std::move(config.on_fallback_activate));
  std::lock_guard lock(mutex_);
  trays_[tray->id()] = tray;
  return tray;
}

std::shared_ptr<Tray> AppCore::find_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto found = trays_.find(id);
  return found == trays_.end() ? nullptr : found->second;
}

ShellResult<> AppCore::remove_tray_on_main(std::string_view id) {
  std::shared_ptr<Tray> tray;
  {
    std::lock_guard lock(mutex_);
    auto found = trays_.find(id);
    if (found == trays_.end())
      return std::unexpected(ShellError{ShellError::Kind::kTrayNotFound, std::string(id)});
    tray = found->second;
    trays_.erase(found);
  }
  // The entry is already gone here, so on_tray_event() drops an event that still arrives for this
  // id.
  tray->remove_native();
  return {};
}

void AppCore::on_tray_event(const TrayEvent& event) {
  if (auto tray = find_tray(event.id)) tray->deliver(event);
}

// ---- events -------------------------------------------------------------------------------

ShellResult<> AppCore::emit(std::string_view event, const nlohmann::json& payload,
                            std::optional<std::string_view> target) {
  // Compact output with non-ASCII text kept as it is. Invalid UTF-8 becomes the replacement
  // character; the default handler would throw.
  return emit_text(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                   target);
}

ShellResult<> AppCore::emit_text(std::string_view event, std::string payload_text,
                                 std::optional<std::string_view> target) {
  if (!is_valid_event_name(event)) {
    return std::unexpected(ShellError{ShellError::Kind::kInvalidEventName, std::string(event)});
  }
  auto deliveries = events_.emit(event, payload_text, target);
  if (!deliveries.empty()) deliver_to_pages(std::move(deliveries));
  return {};
}

void AppCore::deliver_to_pages(std::vector<std::pair<std::string, PageEvent>> deliveries) {
  // One posted task per emit keeps pages' events in emit order.
  post([this, deliveries = std::move(deliveries)] {
    for (const auto& [webview, event] : deliveries) {
      // Looked up when the task runs, because a window can close between the emit and its
      // delivery; its events are then dropped.
      if (auto window = find_window(webview)) window->native()->deliver_event(event);
    }
  });
}

// The core keeps ownership: the pointer is valid only until teardown() destroys the plugins. Null
// when no name matches.
Plugin* AppCore::find_plugin(std::string_view name) {
  std::lock_guard lock(mutex_);
  for (auto& plugin : plugins) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

}  // namespace murmurscope::shell::detail

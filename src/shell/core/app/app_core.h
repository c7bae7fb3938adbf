// The shared inside of a running application (shell use only). Reached through AppHandle.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/app/app.h"
#include "shell/core/app/event_bus.h"
#include "shell/core/app/tray.h"
#include "shell/core/app/window.h"

namespace murmurscope::shell::detail {

class AppCore : public BackendHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(Context context, std::shared_ptr<Backend> backend,
          std::shared_ptr<runtime::Runtime> runtime, PathResolver paths, ExitHooks hooks);
  ~AppCore() override;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  // Drops windows, trays, listeners, plugins and state (the App's end).
  void teardown();
  void set_owns_runtime(bool owns) { owns_runtime_ = owns; }

  // ---- BackendHost ----
  // Page loads and calls (ipc_router.cpp).
  std::optional<PageBridge> on_page_load(std::string_view webview_label,
                                         std::string_view url) override;
  void on_page_message(PageMessage message) override;
  bool on_close_requested(std::string_view window_label) override;
  void on_window_destroyed(std::string_view window_label) override;
  void on_window_focus_changed(std::string_view window_label, bool focused) override;
  void on_tray_event(const TrayEvent& event) override;

  // ---- used by AppHandle / Window / App ----
  bool post(std::function<void()> work);  // guarded: an escaping exception is a fatal stop
  ShellResult<> emit(std::string_view event, const nlohmann::json& payload,
                     std::optional<std::string_view> target);
  ShellResult<> emit_text(std::string_view event, std::string payload_text,
                          std::optional<std::string_view> target);
  ShellResult<std::shared_ptr<Window>> create_window_on_main(const WindowConfig& config);
  std::shared_ptr<Window> find_window(std::string_view label);
  std::vector<std::shared_ptr<Window>> all_windows();
  ShellResult<std::shared_ptr<Tray>> create_tray_on_main(TrayConfig config);
  std::shared_ptr<Tray> find_tray(std::string_view id);
  ShellResult<> remove_tray_on_main(std::string_view id);
  ShellResult<> close_window(const std::string& label);
  ShellResult<> destroy_window(const std::string& label);

  void request_exit(std::optional<int> code);
  void exit_process(int code);
  void add_before_restart(std::function<void()> callback);
  void add_to_handover(ProcessHandover more);
  bool exited() const { return exited_.load(); }
  // A broken precondition on the main thread: log, a fatal stop (base::report_fatal_stop), exit
  // code 101 through the exit hooks.
  void fatal(const std::string& message);

  void start(RunEventHandler handler);
  void run(RunEventHandler handler);

  StateMap& states() { return states_; }
  Backend& backend() { return *backend_; }
  runtime::Runtime& runtime() { return *runtime_view_; }
  const PathResolver& paths() const { return paths_; }
  const Context& context() const { return context_; }
  EventBus& events() { return events_; }
  Plugin* find_plugin(std::string_view name);

  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler invoke_handler;
  SetupHook setup_hook;

 private:
  void begin();
  void dispatch_run_event(RunEvent& event);
  void handle_exit_request(std::optional<int> code);
  void finish_exit(int code);
  void deliver_to_pages(std::vector<std::pair<std::string, PageEvent>> deliveries);
  // ipc_router.cpp
  void route(PageMessage& message, Resolver resolver);
  bool route_event_command(std::string_view command, Invoke& invoke);
  bool caller_is_trusted(const PageMessage& message);

  Context context_;
  std::shared_ptr<Backend> backend_;
  // A runtime handed in is held only until the App's end (see teardown()); the view stays, for
  // the tasks that still run on it.
  std::shared_ptr<runtime::Runtime> runtime_;
  runtime::Runtime* runtime_view_;
  PathResolver paths_;
  ExitHooks hooks_;
  StateMap states_;
  EventBus events_;
  RunEventHandler run_handler_;

  std::mutex mutex_;  // windows_, trays_, before_restart_, handover_; plugins while they are looked
                      // up or end
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<Tray>, std::less<>> trays_;
  std::vector<std::function<void()>> before_restart_;
  ProcessHandover handover_;

  std::map<std::string, std::string, std::less<>> page_secrets_;  // main thread only

  bool owns_runtime_ = false;
  bool exiting_ = false;  // main thread only
  std::atomic<bool> exited_{false};
};

}  // namespace murmurscope::shell::detail

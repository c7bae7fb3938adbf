// Building and running an application on the shell:
//   Builder().plugin(...).invoke_handler(...).setup(...).backend(...).build(context)->run(handler)
// The builder and build() run on the thread that will run the loop (the main thread). Plugins
// set up during build(), in registration order; the set-up hook runs once the loop is running,
// before the Ready run event reaches the handler.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"
#include "shell/core/app/app_handle.h"
#include "shell/core/app/backend.h"
#include "shell/core/app/context.h"
#include "shell/core/app/invoke.h"
#include "shell/core/app/path_resolver.h"
#include "shell/core/app/plugin.h"
#include "shell/core/app/process_handover.h"
#include "shell/core/app/run_event.h"

namespace murmurscope::shell {

using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;

// How the process ends and restarts; tests replace them to watch the codes in-process.
struct ExitHooks {
  // Ends the process. Default: flush the log queues (bounded), then std::_Exit(code).
  std::function<void(int code)> process_exit;
  // Starts the replacement process of a restart. Default: this executable with the same
  // arguments and environment, and what the before-restart steps handed over.
  std::function<std::expected<void, std::string>(const ProcessHandover& handover)>
      start_replacement;

  static ExitHooks defaults();
};

void default_process_exit(int code);
std::expected<void, std::string> start_replacement_process(const ProcessHandover& handover);

struct BuildError {
  std::string message;
  const std::string& display() const { return message; }
  std::string debug() const;
};

class App;

class Builder {
 public:
  Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  // A plugin with the name of one already registered replaces it and goes last.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Replaces (and releases) the handler that was there.
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& backend(std::shared_ptr<Backend> backend);
  // Without one, build() makes its own; the App holds one handed in only until the App ends.
  Builder& runtime(std::shared_ptr<runtime::Runtime> runtime);
  Builder& exit_hooks(ExitHooks hooks);
  Builder& resource_dir(std::filesystem::path folder);
  Builder& environment(PathResolver::EnvLookup lookup);

  std::vector<std::string_view> plugin_names() const;
  const InvokeHandler& current_invoke_handler() const;

  std::expected<App, BuildError> build(Context context);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class App {
 public:
  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;
  ~App();

  AppHandle handle() const { return AppHandle(core_); }

  // Queues the start (set-up hook, windows marked `create`, Ready) on the main loop and returns.
  // For loops that the caller drives itself (the headless backend in tests).
  void start(RunEventHandler handler = {});
  // start(), then runs the loop on the calling thread until the application exits. The process
  // ends there through the exit hook; only a test hook lets this return.
  void run(RunEventHandler handler = {});

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace murmurscope::shell

/*
 * Starts the application from a MainEntry, filling several unset fields with defaults.
 * process_main() sets up error reporting, makes sure a runtime exists, calls async_main() and
 * shuts the runtime down once that returns. async_main() creates the context, reads the log level,
 * makes the backend, then builds and runs the application. A failure in error reporting, the
 * runtime, the backend or the build goes to fatal(), which does not return.
 */
#include "main/async_main.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/fatal_stop.h"
#include "config/generated_context.h"
#include "config/settings.h"
#include "config/shell_context.h"
#include "error_reporting/error_reporting.h"
#include "lib/context_thread.h"
#include "main/exit_signals.h"
#include "main/init_logging.h"
#include "main/invoke_handler.h"
#include "main/run_events.h"
#include "main/setup_app.h"
#include "main/tray_entry.h"
#include "shell/core/assets/interface_assets.h"
#include "shell/core/builtin/builtin_plugins.h"
#include "shell/plugins/all/all_plugins.h"

namespace murmurscope::main {
namespace {

// Ends the process through the entry's exit hook when one is set. The _Exit after it keeps the
// noreturn promise when the hook is missing or returns; it runs no destructors or atexit handlers.
[[noreturn]] void fatal(const std::string& message, const shell::ExitHooks& hooks) {
  base::report_fatal_stop(message);
  if (hooks.process_exit) hooks.process_exit(base::kFatalExitCode);
  std::_Exit(base::kFatalExitCode);
}

}  // namespace

log_pipeline::LogLevel log_level_from_environment() {
  return log_pipeline::parse_log_level(std::getenv(kLogLevelVariable));
}

// The factory type returns a plain Context, so a failed build can only leave as an exception.
shell::Context compiled_in_context() {
  auto generated = config::build_generated_context(shell::embedded_interface_files());
  if (!generated) throw std::runtime_error(generated.error().display());
  return config::to_shell_context(std::move(*generated));
}

shell::Builder main_builder(MainEntry& entry, log_pipeline::LogLevel level,
                            std::shared_ptr<shell::Backend> backend) {
  shell::plugins::PluginOptions plugins;
  plugins.log_level = level;
  plugins.on_second_instance = &on_second_instance;
  plugins.updater = entry.updater;
  plugins.launch_args = entry.launch_args;

  shell::Builder builder;
  // The shell's own page plugins (windows, menus, paths, …) first, then the application's fifteen.
  shell::builtin::register_builtin_plugins(builder);
  for (auto& plugin : shell::plugins::all_plugins(std::move(plugins)))
    builder.plugin(std::move(plugin));
  builder.invoke_handler(&invoke_handler);
  // Values are given by position, so their order must follow the members of SetupOptions.
  // value_or() evaluates its argument even when the entry has a value, so settings() is called
  // either way.
  SetupOptions setup{level,
                     entry.api_base.value_or(config::settings().api_base),
                     entry.token_protector,
                     entry.audio_system,
                     entry.process_table,
                     entry.system_info,
                     entry.stt_host.value_or(config::settings().stt_host),
                     entry.stt_ca_pem,
                     entry.meeting_detection,
                     entry.upload_ca_file,
                     entry.settings_page};
  // The callback keeps its own copy of `setup`, because the local one ends with this function
  // while the builder is returned.
  builder.setup([setup](const shell::AppHandle& app) { return setup_app(app, setup); });
  builder.backend(std::move(backend));
  if (entry.runtime) builder.runtime(entry.runtime);
  builder.exit_hooks(entry.exit_hooks);
  if (entry.resource_dir) builder.resource_dir(*entry.resource_dir);
  return builder;
}

void async_main(MainEntry entry) {
  // Resolves an unset hook for the context step only; `entry.exit_hooks` stays as given for
  // fatal() and the builder.
  auto process_exit = entry.exit_hooks.process_exit
                          ? entry.exit_hooks.process_exit
                          : std::function<void(int)>(&shell::default_process_exit);
  std::function<shell::Context()> make =
      entry.generate_context ? entry.generate_context : &compiled_in_context;
  auto context = lib::create_context_on_thread<shell::Context>(std::move(make), process_exit);
  if (!context) return;

  const log_pipeline::LogLevel level = log_level_from_environment();
  // The backend factory reads the context, so it must run before build() receives the context by
  // move.
  auto backend = entry.make_backend ? entry.make_backend(*context)
                                    : std::unexpected(std::string("no backend was given"));
  if (!backend)
    fatal(fmt::format("error while running the application: {}", backend.error()),
          entry.exit_hooks);

  shell::Builder builder = main_builder(entry, level, *backend);
  auto app = builder.build(std::move(*context));
  if (!app)
    fatal(fmt::format("error while running the application: {}", app.error().debug()),
          entry.exit_hooks);
  // Needs the built application's handle, and comes before run() so that the handler is in place
  // while the application runs. A failure is only printed, and the application still starts.
  if (auto signals = install_exit_signal_handler(app->handle()); !signals) {
    std::fprintf(stderr, "Exit signals will end the process at once: %s\n",
                 signals.error().c_str());
  }
  app->run(&on_run_event);
}

int process_main(MainEntry entry) {
  std::printf("Initializing error reporting\n");
  // Flushed at once because fatal() can end in _Exit, which need not write out buffered output.
  std::fflush(stdout);
  error_reporting::InitOptions reporting;
  reporting.transport = entry.error_reporting_transport;
  // The guard is a local of process_main(), so it lives through the whole run and the runtime's
  // shutdown.
  auto guard = error_reporting::init_error_reporting(config::settings().error_reporting_dsn,
                                                     std::move(reporting));
  // No client exists to report this one: it stops with the message alone.
  if (!guard) fatal(guard.error().display(), entry.exit_hooks);

  if (!entry.runtime) {
    try {
      entry.runtime = std::make_shared<runtime::Runtime>();
    } catch (...) {
      fatal(fmt::format("failed to build the asynchronous runtime: {}",
                        base::describe_exception(std::current_exception())),
            entry.exit_hooks);
    }
  }
  // Keeps a reference for the shutdown below, since `entry` is moved into async_main(). A runtime
  // supplied by the caller is shut down here too.
  auto runtime = entry.runtime;
  async_main(std::move(entry));
  runtime->shutdown();
  return 0;
}

}  // namespace murmurscope::main

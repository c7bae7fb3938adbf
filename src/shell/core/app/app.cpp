#include "shell/core/app/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include "base/error.h"
#include "base/own_environment.h"
#include "base/process_arguments.h"
#include "log_pipeline/log.h"
#include "shell/core/app/app_core.h"

namespace murmurscope::shell {

std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

std::string command_not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

std::string BuildError::debug() const { return base::debug_variant("BuildError", message); }

// ---- exit hooks ---------------------------------------------------------------------------

void default_process_exit(int code) {
  // _Exit skips static destructors, which would race the detached threads still running.
  log::flush(std::chrono::milliseconds(200));
  std::fflush(nullptr);
  std::_Exit(code);
}

namespace {

// The program file as it is on disk now. After an update replaced it, "/proc/self/exe" still
// names the old, unlinked file (" (deleted)"), and the restart must start the new one.
std::string replacement_executable() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (error || path.empty()) return "/proc/self/exe";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

std::expected<void, std::string> start_replacement_process(const ProcessHandover& handover) {
  std::vector<std::string> args = base::process_arguments();
  if (args.empty()) return std::unexpected("the program's arguments cannot be read");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The replacement sets its own web-engine variables again; inherited, they would pass for the
  // user's and reach the programs it launches.
  std::vector<std::string> environment = base::environment_without_own();
  environment.insert(environment.end(), handover.environment.begin(), handover.environment.end());
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // A descriptor handed over stays open in the new process only: a dup2 onto itself clears its
  // close-on-exec flag there, so no other program started meanwhile inherits it.
  posix_spawn_file_actions_t actions;
  if (int status = posix_spawn_file_actions_init(&actions); status != 0)
    return std::unexpected(fmt::format("posix_spawn failed: {}", std::strerror(status)));
  for (int fd : handover.descriptors) {
    if (int status = posix_spawn_file_actions_adddup2(&actions, fd, fd); status != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return std::unexpected(fmt::format("posix_spawn failed: {}", std::strerror(status)));
    }
  }
  pid_t child = 0;
  std::string executable = replacement_executable();
  int status = posix_spawn(&child, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0)
    return std::unexpected(fmt::format("posix_spawn failed: {}", std::strerror(status)));
  return {};
}

ExitHooks ExitHooks::defaults() {
  return ExitHooks{&default_process_exit, &start_replacement_process};
}

// ---- builder ------------------------------------------------------------------------------

struct Builder::Parts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler invoke_handler;
  SetupHook setup;
  std::shared_ptr<Backend> backend;
  std::shared_ptr<runtime::Runtime> runtime;
  ExitHooks hooks = ExitHooks::defaults();
  std::optional<std::filesystem::path> resource_dir;
  PathResolver::EnvLookup environment = &PathResolver::process_environment;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  if (!plugin) return *this;
  std::erase_if(parts_->plugins, [&](const auto& p) { return p->name() == plugin->name(); });
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::backend(std::shared_ptr<Backend> backend) {
  parts_->backend = std::move(backend);
  return *this;
}

Builder& Builder::runtime(std::shared_ptr<runtime::Runtime> runtime) {
  parts_->runtime = std::move(runtime);
  return *this;
}

Builder& Builder::exit_hooks(ExitHooks hooks) {
  if (!hooks.process_exit) hooks.process_exit = &default_process_exit;
  parts_->hooks = std::move(hooks);
  return *this;
}

Builder& Builder::resource_dir(std::filesystem::path folder) {
  parts_->resource_dir = std::move(folder);
  return *this;
}

Builder& Builder::environment(PathResolver::EnvLookup lookup) {
  parts_->environment = std::move(lookup);
  return *this;
}

std::vector<std::string_view> Builder::plugin_names() const {
  std::vector<std::string_view> names;
  for (const auto& plugin : parts_->plugins) names.push_back(plugin->name());
  return names;
}

const InvokeHandler& Builder::current_invoke_handler() const { return parts_->invoke_handler; }

std::expected<App, BuildError> Builder::build(Context context) {
  if (!parts_->backend)
    return std::unexpected(BuildError{"no backend was given to the application builder"});
  bool owns_runtime = !parts_->runtime;
  auto runtime = owns_runtime ? std::make_shared<runtime::Runtime>() : parts_->runtime;
  PathResolver paths(context.identifier, parts_->resource_dir, parts_->environment);
  auto core =
      std::make_shared<detail::AppCore>(std::move(context), parts_->backend, std::move(runtime),
                                        std::move(paths), std::move(parts_->hooks));
  core->invoke_handler = std::move(parts_->invoke_handler);
  core->setup_hook = std::move(parts_->setup);
  core->plugins = std::move(parts_->plugins);
  core->set_owns_runtime(owns_runtime);
  parts_->backend->attach(core.get());

  AppHandle app = core->handle();
  for (auto& plugin : core->plugins) {
    const auto& all = core->context().plugin_settings;
    auto found = all.is_object() ? all.find(std::string(plugin->name())) : all.end();
    const nlohmann::json settings =
        (all.is_object() && found != all.end()) ? *found : nlohmann::json();
    std::expected<void, std::string> ready;
    try {
      ready = plugin->setup(app, settings);
    } catch (...) {
      ready = std::unexpected(base::describe_exception(std::current_exception()));
    }
    if (!ready) {
      auto error = BuildError{
          fmt::format("failed to set up the plugin `{}`: {}", plugin->name(), ready.error())};
      core->teardown();
      return std::unexpected(std::move(error));
    }
  }
  return App(std::move(core));
}

// ---- app ----------------------------------------------------------------------------------

App::~App() {
  if (core_) core_->teardown();
}

void App::start(RunEventHandler handler) { core_->start(std::move(handler)); }
void App::run(RunEventHandler handler) { core_->run(std::move(handler)); }

}  // namespace murmurscope::shell

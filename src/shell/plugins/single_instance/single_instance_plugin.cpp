#include "shell/plugins/single_instance/single_instance_plugin.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/process_arguments.h"
#include "log_pipeline/log.h"
#include "shell/core/app/path_resolver.h"
#include "shell/plugins/deep_link/deep_link_plugin.h"

namespace murmurscope::shell::plugins::single_instance {
namespace {

constexpr std::string_view kTarget = "Murmurscope::shell::plugins::single_instance";

std::string current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

}  // namespace

std::expected<void, std::string> SingleInstancePlugin::setup(const AppHandle& app,
                                                             const nlohmann::json&) {
  std::vector<std::string> args = args_ ? *args_ : base::process_arguments();
  std::string cwd = cwd_ ? *cwd_ : current_folder();
  // Weak: the facility outlives nothing of the application, and must not keep it alive.
  WeakAppHandle weak = app.downgrade();
  auto callback = std::make_shared<SecondInstanceCallback>(callback_);
  auto notice = [weak, callback](std::vector<std::string> second_args, std::string second_cwd) {
    AppHandle running = weak.upgrade();
    if (!running.valid()) return;
    auto posted = running.run_on_main(
        [weak, callback, second_args = std::move(second_args), second_cwd = std::move(second_cwd)] {
          AppHandle live = weak.upgrade();
          if (!live.valid()) return;
          if (auto* deep_links = deep_link::find_deep_link_plugin(live)) {
            deep_links->handle_second_instance(live, second_args);
          }
          if (*callback) (*callback)(live, second_args, second_cwd);
        });
    if (!posted) log::debug(kTarget, "A second launch arrived after the event loop ended");
  };

  auto role = app.single_instance().acquire(app.path().identifier(), args, cwd, std::move(notice));
  if (!role) {
    // Better two instances than none: the application runs on without the guard.
    log::error(kTarget, "Failed to take the single instance: {}", role.error());
    return {};
  }
  if (*role == SingleInstance::Role::kUnreachable) {
    // Two instances would share the session file and the logs: this launch ends instead.
    constexpr std::string_view kText =
        "Murmurscope is already running, but this launch could not be handed to it";
    log::error(kTarget, "{}", kText);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kText.size()), kText.data());
    app.exit_process(1);
    return std::unexpected(std::string(kText));
  }
  if (*role == SingleInstance::Role::kSecondary) {
    log::info(kTarget, "Another instance is running and was handed this launch");
    app.exit_process(0);
    // Reached only where the exit hook returns (tests): stop the build here.
    return std::unexpected("another instance of the application is running");
  }
  // The new process carries the instance on, so that no launch in between takes it.
  app.on_before_restart([weak] {
    if (AppHandle live = weak.upgrade(); live.valid())
      live.hand_to_replacement(live.single_instance().hand_over());
  });
  return {};
}

}  // namespace murmurscope::shell::plugins::single_instance

// The application's fifteen shell plugins, in the order they are registered: log, store,
// global-shortcut, http, clipboard-manager, dialog, updater, notification, shell, opener, os, fs,
// deep-link, single-instance, autostart. Main hands in what the platform provides. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_pipeline/log_level.h"
#include "shell/core/app/plugin.h"
#include "shell/plugins/single_instance/single_instance_plugin.h"
#include "shell/plugins/updater/updater_plugin.h"

namespace murmurscope::shell::plugins {

struct PluginOptions {
  log_pipeline::LogLevel log_level = log_pipeline::LogLevel::Info;
  single_instance::SecondInstanceCallback on_second_instance;
  updater::UpdaterOptions updater;
  // This launch's arguments, the program first (default: read from the system).
  std::optional<std::vector<std::string>> launch_args;
};

std::vector<std::unique_ptr<Plugin>> all_plugins(PluginOptions options);

}  // namespace murmurscope::shell::plugins

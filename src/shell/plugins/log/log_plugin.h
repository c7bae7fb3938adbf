// The "log" plugin: pages hand their log records to the process's logging pipeline under one
// fixed target. It installs no logger and opens no output of its own; records above the level
// chosen at start (LogLevel) are dropped here, before the pipeline's own filter. Main thread.
//
// Page command "log" {level: "error" | "warn" | "info" | "debug" | "trace", message: string}
// answers null.
#pragma once

#include <optional>
#include <string_view>

#include "log_pipeline/log_level.h"
#include "shell/core/app/command_plugin.h"

namespace murmurscope::shell::plugins::log {

inline constexpr std::string_view kPluginName = "log";
// Where page records go in the pipeline.
inline constexpr std::string_view kPageTarget = "Murmurscope::webview";

// The level named in a page record; nothing for an unknown name.
std::optional<murmurscope::log::Level> page_level(std::string_view name);

class LogPlugin : public CommandPlugin {
 public:
  explicit LogPlugin(log_pipeline::LogLevel level_filter);

  // Whether a page record of `level` passes the level filter.
  bool passes(murmurscope::log::Level level) const;

 private:
  log_pipeline::LogLevel level_filter_;
};

}  // namespace murmurscope::shell::plugins::log

/*
 * Turns a page's log call into a pipeline record. The handler reads the level, then the message,
 * and writes only when passes agrees; a filtered record is still answered with null, so the page
 * cannot tell it was dropped.
 */
#include "shell/plugins/log/log_plugin.h"

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::log {

// The match is exact and case-sensitive: "warn" is known, "WARN" gives nothing.
std::optional<murmurscope::log::Level> page_level(std::string_view name) {
  if (name == "error") return murmurscope::log::Level::Error;
  if (name == "warn") return murmurscope::log::Level::Warn;
  if (name == "info") return murmurscope::log::Level::Info;
  if (name == "debug") return murmurscope::log::Level::Debug;
  if (name == "trace") return murmurscope::log::Level::Trace;
  return std::nullopt;
}

// Two enum types meet here as integers, so both must number the levels alike, rising from error to
// trace: under an info filter, warn passes and debug is dropped.
bool LogPlugin::passes(murmurscope::log::Level level) const {
  return static_cast<int>(level) <= static_cast<int>(level_filter_);
}

LogPlugin::LogPlugin(log_pipeline::LogLevel level_filter)
    : CommandPlugin(std::string(kPluginName)), level_filter_(level_filter) {
  add("log", [this](Invoke& invoke, const CommandArgs& args) {
    auto level_name = args.string("level", kExpectString);
    if (!level_name) return reject(invoke, level_name.error());
    auto level = page_level(*level_name);
    if (!level) {
      return reject(invoke, ArgError{ArgError::Kind::kInvalidType, "log", "level",
                                     fmt::format("unknown variant `{}`, expected one of `error`, "
                                                 "`warn`, `info`, `debug`, `trace`",
                                                 *level_name)});
    }
    auto message = args.string("message", kExpectString);
    if (!message) return reject(invoke, message.error());
    if (passes(*level)) murmurscope::log::write(*level, kPageTarget, *message);
    invoke.resolver.resolve(nullptr);
  });
}

}  // namespace murmurscope::shell::plugins::log

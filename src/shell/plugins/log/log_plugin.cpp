#include "shell/plugins/log/log_plugin.h"

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::log {

std::optional<murmurscope::log::Level> page_level(std::string_view name) {
  if (name == "error") return murmurscope::log::Level::Error;
  if (name == "warn") return murmurscope::log::Level::Warn;
  if (name == "info") return murmurscope::log::Level::Info;
  if (name == "debug") return murmurscope::log::Level::Debug;
  if (name == "trace") return murmurscope::log::Level::Trace;
  return std::nullopt;
}

bool LogPlugin::passes(murmurscope::log::Level level) const {
  return static_cast<int>(level) <= static_cast<int>(level_filter_);
}

bool LogPlugin::invoke(std::string_view command, Invoke& invoke) {
  if (command != "log") return false;
  auto args = invoke.args(command);
  auto level_name = args.string("level", kExpectString);
  if (!level_name) {
    reject(invoke, level_name.error());
    return true;
  }
  auto level = page_level(*level_name);
  if (!level) {
    reject(invoke, ArgError{ArgError::Kind::kInvalidType, std::string(command), "level",
                            fmt::format("unknown variant `{}`, expected one of `error`, `warn`, "
                                        "`info`, `debug`, `trace`",
                                        *level_name)});
    return true;
  }
  auto message = args.string("message", kExpectString);
  if (!message) {
    reject(invoke, message.error());
    return true;
  }
  if (passes(*level)) murmurscope::log::write(*level, kPageTarget, *message);
  invoke.resolver.resolve(nullptr);
  return true;
}

}  // namespace murmurscope::shell::plugins::log

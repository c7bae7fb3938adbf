// The process's chosen log level and the level names of filter directives.
// Pure functions; callable from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "log_pipeline/log.h"

namespace murmurscope::log_pipeline {

// The level chosen from the environment at start. Off exists only for the filter's name table.
enum class LogLevel : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "off", "error", "warn", "info", "debug", "trace", indexed by the level's number.
std::string_view log_level_name(LogLevel level);

// The level of the main body: exactly "error", "warn", "info", "debug" or "trace"
// (case-sensitive, the whole value); anything else, and an unset variable, gives Info.
LogLevel parse_log_level(const char* value);

// A level name inside a filter directive: any letter case, "off" included.
// Returns nullopt for a name that is not a level; a value holding nullopt inside means "off".
std::optional<std::optional<log::Level>> parse_directive_level(std::string_view name);

}  // namespace murmurscope::log_pipeline

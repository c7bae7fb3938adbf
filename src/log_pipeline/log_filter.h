// The level filter of the logging pipeline, built once at start from the log-level variable's
// directives or from the chosen level. Immutable after construction; enabled() may be called
// from any thread.
//
// Directives are comma-separated; each is a level ("debug"), a target ("Murmurscope::api", which
// enables it at trace) or target=level. Level names match in any letter case and include "off".
// A target directive covers the target and its children on "::" boundaries ("a::b" covers
// "a::b::c", never "a::bc"); the longest matching target wins, and targets no directive covers
// take the bare level, or nothing when there is none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_pipeline/log.h"
#include "log_pipeline/log_level.h"

namespace murmurscope::log_pipeline {

class LogFilter {
 public:
  // nullopt when the text is not a list of directives (including an empty list).
  static std::optional<LogFilter> parse(std::string_view directives);
  // Every target at `level` (Off lets nothing through).
  static LogFilter at_level(LogLevel level);
  // The directives of `variable` when it is set and parses, else at_level(fallback), silently.
  static LogFilter from_variable(const char* variable, LogLevel fallback);

  bool enabled(log::Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    std::optional<log::Level> level;  // nullopt: off
  };

  std::optional<log::Level> default_level_;  // nullopt: off
  std::vector<Directive> targets_;           // longest target first
};

}  // namespace murmurscope::log_pipeline

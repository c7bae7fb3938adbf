/*
 * Converts between level numbers and names through one table, where a name's position is the
 * level's number, so the table and the enum must change together. The environment parser wants an
 * exact match and falls back to Info, while the directive parser ignores ASCII case and reports an
 * unknown name to its caller.
 */
#include "log_pipeline/log_level.h"

#include <array>
#include <cstring>

namespace murmurscope::log_pipeline {
namespace {

constexpr std::array<std::string_view, 6> kLevelNames = {"off",  "error", "warn",
                                                         "info", "debug", "trace"};

// Folds only `a`, so `b` must already be lower case, as the table's names are: ("WARN", "warn")
// matches, ("warn", "WARN") does not.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  auto index = static_cast<std::size_t>(level);
  return index < kLevelNames.size() ? kLevelNames[index] : "info";
}

LogLevel parse_log_level(const char* value) {
  if (value == nullptr) return LogLevel::Info;
  std::string_view text(value);
  // Starts at 1, past "off", so that name gives Info here.
  for (int i = 1; i < static_cast<int>(kLevelNames.size()); ++i) {
    if (text == kLevelNames[static_cast<std::size_t>(i)]) return static_cast<LogLevel>(i);
  }
  return LogLevel::Info;
}

std::optional<std::optional<log::Level>> parse_directive_level(std::string_view name) {
  for (int i = 0; i < static_cast<int>(kLevelNames.size()); ++i) {
    if (equals_ignoring_ascii_case(name, kLevelNames[static_cast<std::size_t>(i)])) {
      if (i == 0) return std::optional<log::Level>{};
      return std::optional<log::Level>{static_cast<log::Level>(i)};
    }
  }
  return std::nullopt;
}

}  // namespace murmurscope::log_pipeline

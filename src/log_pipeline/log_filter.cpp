/*
 * Decides which log records pass, using a comma-separated list of level and target directives.
 * parse fills a default level and a target list sorted so that enabled can stop at the first
 * match. One malformed item discards the whole list, and from_variable then uses its fallback
 * level.
 */
#include "log_pipeline/log_filter.h"

#include <algorithm>

namespace murmurscope::log_pipeline {
namespace {

bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.';
}

bool is_target(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_target_char);
}

// Matches whole path segments: "app::api" covers itself and "app::api::client", but not
// "app::apis".
bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  if (target.size() == directive_target.size()) return true;
  return target.substr(directive_target.size()).starts_with("::");
}

// An absent limit lets nothing through. Otherwise lower numbers pass: a Warn limit (2) admits
// Error (1) and refuses Info (3).
bool at_or_below(log::Level level, const std::optional<log::Level>& limit) {
  return limit.has_value() && static_cast<int>(level) <= static_cast<int>(*limit);
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  bool any = false;
  std::size_t start = 0;
  // `start` may equal the size, as for "" or after a trailing comma; that gives one empty item,
  // which is skipped.
  while (start <= directives.size()) {
    std::size_t comma = directives.find(',', start);
    if (comma == std::string_view::npos) comma = directives.size();
    std::string_view item = directives.substr(start, comma - start);
    start = comma + 1;
    if (item.empty()) continue;

    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      // A level is tried first, so a bare word that reads as a level sets the default and is not
      // taken as a target. A later bare level replaces an earlier one.
      if (auto level = parse_directive_level(item)) {
        filter.default_level_ = *level;
      } else if (is_target(item)) {
        filter.targets_.push_back({std::string(item), log::Level::Trace});
      } else {
        return std::nullopt;
      }
    } else {
      std::string_view target = item.substr(0, equals);
      auto level = parse_directive_level(item.substr(equals + 1));
      if (!is_target(target) || !level) return std::nullopt;
      filter.targets_.push_back({std::string(target), *level});
    }
    any = true;
  }
  if (!any) return std::nullopt;

  // Longest target first; for equal targets the later directive wins, so reverse before a
  // stable sort and keep the first of each.
  std::reverse(filter.targets_.begin(), filter.targets_.end());
  // For "a=info,a=debug" the reversal puts debug first and the stable sort keeps it there, so
  // debug is the one found.
  std::stable_sort(
      filter.targets_.begin(), filter.targets_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

LogFilter LogFilter::at_level(LogLevel level) {
  LogFilter filter;
  // The cast relies on both enums giving the same number to the same level.
  if (level != LogLevel::Off) filter.default_level_ = static_cast<log::Level>(level);
  return filter;
}

LogFilter LogFilter::from_variable(const char* variable, LogLevel fallback) {
  if (variable != nullptr) {
    if (auto parsed = parse(variable)) return *std::move(parsed);
  }
  return at_level(fallback);
}

bool LogFilter::enabled(log::Level level, std::string_view target) const {
  for (const Directive& directive : targets_) {
    // The most specific match decides alone: with "app=info,app::api=error", an info record from
    // "app::api" is refused although "app" would admit it.
    if (covers(directive.target, target)) return at_or_below(level, directive.level);
  }
  return at_or_below(level, default_level_);
}

}  // namespace murmurscope::log_pipeline

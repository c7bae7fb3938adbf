/*
 * Checks which records a LogFilter lets through, and how the plain level setting is parsed. Both
 * tests are tables: a row gives the text of the variable, passed in directly without touching the
 * environment, and the outcome. LogFilter::from_variable() understands a list of directives and
 * uses the fallback level when the text is unset or refused. parse_log_level() is far stricter and
 * answers Info for whatever it does not know.
 */
#include "log_pipeline/log_filter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace murmurscope::log_pipeline {
namespace {

using log::Level;

// One question to a filter, and whether a record of that level and target should pass.
struct Expect {
  Level level;
  std::string target;
  bool enabled;
};

struct FilterCase {
  const char* variable;  // nullptr: unset
  // Counts only when the variable is unset or its text is refused; it is not mixed with valid
  // directives.
  LogLevel fallback;
  std::vector<Expect> expectations;
};

TEST(LogFilter, DirectivesOrFallbackLevel) {
  // The most specific target wins: with "warn,Murmurscope=debug,Murmurscope::api=error", api
  // records pass only at error, utils at debug and anything else at warn. A target covers its
  // children after "::" but not longer names such as utilsX. Without a bare level, targets not
  // named get nothing, not even errors. A target without a level lets everything through, and of
  // two directives for the same target the later one holds. One bad directive refuses the whole
  // text, so "debug,bad target=info" does not enable debug.
  const std::vector<FilterCase> cases = {
      {nullptr,
       LogLevel::Info,
       {{Level::Info, "Murmurscope::api", true}, {Level::Debug, "Murmurscope::api", false}}},
      {"debug",
       LogLevel::Debug,
       {{Level::Debug, "Murmurscope::api", true}, {Level::Trace, "Murmurscope::api", false}}},
      // Level names in directives match in any letter case (the main body's level does not).
      {"DEBUG", LogLevel::Info, {{Level::Debug, "anything", true}}},
      {"Debug", LogLevel::Info, {{Level::Debug, "anything", true}}},
      {"Murmurscope::utils=trace",
       LogLevel::Info,
       {{Level::Trace, "Murmurscope::utils", true},
        {Level::Trace, "Murmurscope::utils::placement", true},
        {Level::Error, "Murmurscope::utilsX", false},
        {Level::Error, "Murmurscope::api", false},
        {Level::Error, "Murmurscope", false}}},
      {"Murmurscope::utilsX=trace",
       LogLevel::Info,
       {{Level::Error, "Murmurscope::utils", false}, {Level::Trace, "Murmurscope::utilsX", true}}},
      {"Murmurscope::api",
       LogLevel::Info,
       {{Level::Trace, "Murmurscope::api", true}, {Level::Error, "other", false}}},
      {"warn,Murmurscope=debug,Murmurscope::api=error",
       LogLevel::Info,
       {{Level::Warn, "Murmurscope::api", false},
        {Level::Error, "Murmurscope::api::client", true},
        {Level::Debug, "Murmurscope::utils", true},
        {Level::Trace, "Murmurscope::utils", false},
        {Level::Info, "other", false},
        {Level::Warn, "other", true}}},
      {"info,Murmurscope::api=off",
       LogLevel::Info,
       {{Level::Error, "Murmurscope::api", false}, {Level::Info, "Murmurscope::utils", true}}},
      {"off", LogLevel::Info, {{Level::Error, "Murmurscope::api", false}}},
      {"a=trace,a=warn", LogLevel::Info, {{Level::Info, "a", false}, {Level::Warn, "a", true}}},
      {"debug,", LogLevel::Info, {{Level::Debug, "x", true}}},
      // Texts the directive syntax refuses fall back to the chosen level, silently.
      {"x=verbose", LogLevel::Info, {{Level::Info, "x", true}, {Level::Debug, "x", false}}},
      {"a=b=c", LogLevel::Warn, {{Level::Warn, "a", true}, {Level::Info, "a", false}}},
      {"", LogLevel::Info, {{Level::Info, "x", true}, {Level::Debug, "x", false}}},
      {" debug", LogLevel::Info, {{Level::Debug, "x", false}}},
      {"debug,bad target=info", LogLevel::Info, {{Level::Debug, "x", false}}},
      {"=info", LogLevel::Info, {{Level::Debug, "x", false}}},
      {nullptr, LogLevel::Off, {{Level::Error, "x", false}}},
      {nullptr, LogLevel::Trace, {{Level::Trace, "x", true}}},
  };
  for (const FilterCase& c : cases) {
    LogFilter filter = LogFilter::from_variable(c.variable, c.fallback);
    for (const Expect& e : c.expectations) {
      // Many rows share this test, so the streamed text is what identifies the failing one.
      EXPECT_EQ(filter.enabled(e.level, e.target), e.enabled)
          << "variable=" << (c.variable ? c.variable : "<unset>")
          << " level=" << static_cast<int>(e.level) << " target=" << e.target;
    }
  }
}

TEST(LogFilter, MainBodyLevelIsExactAndCaseSensitive) {
  // "Debug" and "off" are valid as directives but mean Info here: only the five lower-case names
  // are accepted, with no spaces around them.
  const std::vector<std::pair<const char*, LogLevel>> cases = {
      {"error", LogLevel::Error},  {"warn", LogLevel::Warn},   {"info", LogLevel::Info},
      {"debug", LogLevel::Debug},  {"trace", LogLevel::Trace}, {"Debug", LogLevel::Info},
      {"DEBUG", LogLevel::Info},   {" debug", LogLevel::Info}, {"debug ", LogLevel::Info},
      {"off", LogLevel::Info},     {"", LogLevel::Info},       {nullptr, LogLevel::Info},
      {"a=debug", LogLevel::Info},
  };
  for (const auto& [text, level] : cases) {
    EXPECT_EQ(parse_log_level(text), level) << (text ? text : "<unset>");
  }
  // Off has a name for printing even though parse_log_level() does not accept that name as input.
  EXPECT_EQ(log_level_name(LogLevel::Off), "off");
  EXPECT_EQ(log_level_name(LogLevel::Trace), "trace");
}

}  // namespace
}  // namespace murmurscope::log_pipeline

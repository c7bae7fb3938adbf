#include "error_reporting/event_filter.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace murmurscope::error_reporting {
namespace {

ExceptionValue exception_of(std::string type, std::string value) {
  ExceptionValue exception;
  exception.type = std::move(type);
  exception.value = std::move(value);
  return exception;
}

struct FilterCase {
  const char* what;
  Level level;
  bool with_exception;
  std::map<std::string, std::string> tags;
  bool sent;
};

TEST(FilterErrorEvent, LetsThroughExceptionsErrorsAndTheSilentSystemAudioWarning) {
  const std::vector<FilterCase> cases = {
      {"info message", Level::Info, false, {}, false},
      {"debug message", Level::Debug, false, {}, false},
      {"error message", Level::Error, false, {}, true},
      {"fatal message", Level::Fatal, false, {}, true},
      {"plain warning", Level::Warning, false, {}, false},
      {"silent-audio warning", Level::Warning, false, {{"warning", "system_audio_silent"}}, true},
      {"silent-audio info", Level::Info, false, {{"warning", "system_audio_silent"}}, true},
      {"value in other case", Level::Warning, false, {{"warning", "System_audio_silent"}}, false},
      {"value with a space", Level::Warning, false, {{"warning", "system_audio_silent "}}, false},
      {"value with a prefix", Level::Warning, false, {{"warning", "xsystem_audio_silent"}}, false},
      {"other key", Level::Warning, false, {{"warnings", "system_audio_silent"}}, false},
      {"key in other case", Level::Warning, false, {{"Warning", "system_audio_silent"}}, false},
      {"warning with exception", Level::Warning, true, {{"anything", "else"}}, true},
      {"debug with exception", Level::Debug, true, {}, true},
  };
  for (const FilterCase& c : cases) {
    Event event;
    event.level = c.level;
    event.message = c.what;
    event.tags = c.tags;
    if (c.with_exception) event.exceptions.push_back(exception_of("std::runtime_error", "boom"));
    auto kept = filter_error_event(event);
    EXPECT_EQ(kept.has_value(), c.sent) << c.what;
    if (kept) {
      EXPECT_EQ(kept->message, event.message) << "passes the event unchanged";
      EXPECT_EQ(kept->tags, event.tags);
    }
  }
}

}  // namespace
}  // namespace murmurscope::error_reporting

/*
 * Turns an Event into JSON and then into the three-line body that is posted. make_envelope calls
 * event_to_json, which builds the object member by member with the helpers above it. The ordered
 * JSON type keeps members in the order in which they are assigned here. Empty optional parts are
 * left out rather than written as empty values. The event is only read, and no state is kept
 * between calls.
 */
#include "error_reporting/event.h"

#include <fmt/format.h>

#include "base/time_format.h"

namespace murmurscope::error_reporting {
namespace {

using Json = nlohmann::ordered_json;

Json frames_to_json(const std::vector<StackFrame>& stack) {
  // The wire form lists frames outermost first.
  Json frames = Json::array();
  // Stacks are stored innermost first, so the walk runs backwards: A, B, C with A innermost comes
  // out as C, B, A.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    Json frame = Json::object();
    // Written as hex text (4096 becomes "0x1000"), so a reader that holds numbers as doubles
    // cannot round a 64-bit address.
    frame["instruction_addr"] = fmt::format("0x{:x}", it->instruction_address);
    if (!it->function.empty()) frame["function"] = it->function;
    if (!it->module.empty()) frame["package"] = it->module;
    frames.push_back(std::move(frame));
  }
  return Json{{"frames", std::move(frames)}};
}

std::string timestamp_text(std::chrono::system_clock::time_point when) {
  return base::format_utc_rfc3339(when, 6);
}

}  // namespace

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warning:
      return "warning";
    case Level::Error:
      return "error";
    case Level::Fatal:
      return "fatal";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "error";
}

nlohmann::ordered_json event_to_json(const Event& event) {
  Json json = Json::object();
  json["event_id"] = event.event_id;
  json["timestamp"] = timestamp_text(event.timestamp);
  json["platform"] = "native";
  json["level"] = level_text(event.level);
  if (!event.logger.empty()) json["logger"] = event.logger;
  if (!event.release.empty()) json["release"] = event.release;
  if (!event.environment.empty()) json["environment"] = event.environment;
  if (!event.message.empty()) json["message"] = Json{{"formatted", event.message}};

  if (!event.exceptions.empty()) {
    Json values = Json::array();
    for (const ExceptionValue& exception : event.exceptions) {
      Json value = Json::object();
      value["type"] = exception.type;
      value["value"] = exception.value;
      value["mechanism"] = Json{{"type", exception.mechanism}, {"handled", exception.handled}};
      if (!exception.stack.empty()) value["stacktrace"] = frames_to_json(exception.stack);
      values.push_back(std::move(value));
    }
    json["exception"] = Json{{"values", std::move(values)}};
  }
  // A name alone is enough for a thread entry, so an event whose stack sits in its exception can
  // still name its thread.
  if (!event.stack.empty() || !event.thread_name.empty()) {
    Json thread = Json::object();
    if (!event.thread_name.empty()) thread["name"] = event.thread_name;
    thread["current"] = true;
    thread["crashed"] = event.level == Level::Fatal;
    if (!event.stack.empty()) thread["stacktrace"] = frames_to_json(event.stack);
    // The explicit array keeps "values" a list even though it has just one thread.
    json["threads"] = Json{{"values", Json::array({std::move(thread)})}};
  }
  if (!event.tags.empty()) {
    Json tags = Json::object();
    for (const auto& [key, value] : event.tags) tags[key] = value;
    json["tags"] = std::move(tags);
  }
  if (!event.breadcrumbs.empty()) {
    Json values = Json::array();
    for (const Breadcrumb& crumb : event.breadcrumbs) {
      Json value = Json::object();
      value["timestamp"] = timestamp_text(crumb.timestamp);
      value["type"] = "default";
      value["level"] = level_text(crumb.level);
      if (!crumb.category.empty()) value["category"] = crumb.category;
      value["message"] = crumb.message;
      values.push_back(std::move(value));
    }
    json["breadcrumbs"] = Json{{"values", std::move(values)}};
  }
  if (!event.contexts.empty()) json["contexts"] = event.contexts;
  if (!event.modules.empty()) json["debug_meta"] = Json{{"images", event.modules}};
  json["sdk"] = Json{{"name", "murmurscope.native"}, {"version", "2.3.6"}};
  return json;
}

std::string make_envelope(const Event& event, std::string_view dsn,
                          std::chrono::system_clock::time_point sent_at) {
  // Compact output escapes line breaks inside strings, so the payload stays on one line. The
  // replace handler substitutes invalid UTF-8, where the default would throw.
  std::string payload =
      event_to_json(event).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  Json header = Json::object();
  header["event_id"] = event.event_id;
  if (!dsn.empty()) header["dsn"] = dsn;
  header["sent_at"] = timestamp_text(sent_at);
  Json item = Json::object();
  item["type"] = "event";
  // Counts the payload's bytes without the newline added after it, so the payload has to be
  // serialised before this header.
  item["length"] = payload.size();
  item["content_type"] = "application/json";
  std::string out = header.dump();
  out.push_back('\n');
  out += item.dump();
  out.push_back('\n');
  out += payload;
  out.push_back('\n');
  return out;
}

}  // namespace murmurscope::error_reporting

// Events and breadcrumbs of the error-reporting client, and their JSON form on the wire.
// Plain values; build them on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace murmurscope::error_reporting {

// In this order: a level compares greater than every level before it.
enum class Level : int { Debug = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };

std::string_view level_text(Level level);  // "debug", "info", "warning", "error", "fatal"

struct StackFrame {
  std::uintptr_t instruction_address = 0;
  std::string function;  // demangled symbol, when known
  std::string module;    // the file of the loaded module holding the address, when known
};

struct ExceptionValue {
  std::string type;                   // "std::runtime_error"
  std::string value;                  // what()
  std::string mechanism = "generic";  // how it was caught: "terminate", "thread", …
  bool handled = true;
  std::vector<StackFrame> stack;  // innermost frame first
};

struct Breadcrumb {
  std::chrono::system_clock::time_point timestamp = std::chrono::system_clock::now();
  Level level = Level::Info;
  std::string category;  // the log target
  std::string message;
};

struct Event {
  std::string event_id;  // 32 lower-case hex digits; filled in when captured
  std::chrono::system_clock::time_point timestamp = std::chrono::system_clock::now();
  Level level = Level::Error;
  std::string message;
  std::string logger;  // the log target that raised it
  std::vector<ExceptionValue> exceptions;
  std::map<std::string, std::string> tags;
  // Filled in by the client when captured:
  std::vector<Breadcrumb> breadcrumbs;
  std::vector<StackFrame> stack;  // of the capturing thread, for events without an exception
  std::string thread_name;
  std::string release;
  std::string environment;
  nlohmann::ordered_json contexts = nlohmann::ordered_json::object();
  nlohmann::ordered_json modules = nlohmann::ordered_json::array();
};

nlohmann::ordered_json event_to_json(const Event& event);

// The body posted to the service: the envelope header (event id, DSN, time of sending), the
// item header and the event, one line each.
std::string make_envelope(const Event& event, std::string_view dsn,
                          std::chrono::system_clock::time_point sent_at);

}  // namespace murmurscope::error_reporting

// The logging front end every module uses: murmurscope::log::info(kTarget, "text {}", value).
// Each module defines one target constant with its module path ("Murmurscope::api").
// Records go to the installed Logger (the pipeline); until one is installed, to stderr at info.
// Callable from any thread; never blocks on a slow output.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace murmurscope::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
  Level level = Level::Info;
  std::string_view target;
  std::string_view message;
  std::chrono::system_clock::time_point time;
  std::string_view thread_name;
  std::uint64_t thread_number = 0;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(const Record& record) = 0;
  // Waits at most `bound` for queued lines to be written.
  virtual void flush(std::chrono::milliseconds /*bound*/) {}
};

// Installs the process-wide logger (nullptr restores the stderr fallback).
void set_logger(std::shared_ptr<Logger> logger);
// Installs `logger` only when none is installed yet; false (and nothing changes) otherwise.
bool install_logger_once(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> current_logger();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
// Waits at most `bound` for the installed logger's queued lines to be written (used at quit).
void flush(std::chrono::milliseconds bound);

template <typename... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format,
          Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace murmurscope::log

/*
 * Carries a log call to the installed logger, or to standard error when there is none. write fills
 * a Record with the time and thread and passes it on without filtering; emit asks enabled
 * beforehand. One mutex guards the logger slot, and it is released before the logger is called.
 */
#include "log_pipeline/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include <unistd.h>

#include "base/named_thread.h"
#include "log_pipeline/line_format.h"

namespace murmurscope::log {
namespace {

std::mutex logger_mutex;
// The local static is built at first use, so a log call during static initialisation still finds a
// ready slot.
std::shared_ptr<Logger>& logger_slot() {
  static std::shared_ptr<Logger> logger;
  return logger;
}

void write_fallback(const Record& record) {
  log_pipeline::FormattedRecord formatted(record);
  const std::string& line = formatted.line();
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

void set_logger(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(logger_mutex);
  logger_slot() = std::move(logger);
}

bool install_logger_once(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(logger_mutex);
  // Check and store share one lock, so of two racing callers just one installs its logger.
  if (logger_slot()) return false;
  logger_slot() = std::move(logger);
  return true;
}

std::shared_ptr<Logger> current_logger() {
  std::lock_guard lock(logger_mutex);
  // The returned copy keeps the logger alive through a call even if set_logger replaces it
  // meanwhile.
  return logger_slot();
}

bool enabled(Level level, std::string_view target) {
  if (auto logger = current_logger()) return logger->enabled(level, target);
  // Lower numbers are more severe: Warn (2) passes, Debug (4) does not.
  return level <= Level::Info;
}

namespace {

// The thread registry calls the first thread that asks "main"; when another thread asked first
// (a writer thread started before the main thread logged), the main thread is still "main".
std::string_view thread_name_for_log() {
  const std::string& name = base::current_thread_name();
  // On Linux only the main thread's id equals the process id.
  if (name == "<unnamed>" && ::gettid() == ::getpid()) return "main";
  return name;
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
  // The record merely views the caller's target and message, so those views hold for this call
  // only.
  Record record{level,
                target,
                message,
                std::chrono::system_clock::now(),
                thread_name_for_log(),
                base::current_thread_number()};
  if (auto logger = current_logger()) {
    logger->log(record);
  } else {
    write_fallback(record);
  }
}

void flush(std::chrono::milliseconds bound) {
  if (auto logger = current_logger()) logger->flush(bound);
}

}  // namespace murmurscope::log

#include "log_pipeline/line_format.h"

#include <atomic>

#include <fmt/format.h>

#include "base/time_format.h"

namespace murmurscope::log_pipeline {
namespace {

std::atomic<std::size_t> name_width{0};

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The name of a thread that was never given one prints nothing, as if it had none.
bool has_name(std::string_view name) { return !name.empty() && name != "<unnamed>"; }

std::size_t widen_to(std::size_t length) {
  std::size_t seen = name_width.load(std::memory_order_relaxed);
  while (seen < length &&
         !name_width.compare_exchange_weak(seen, length, std::memory_order_relaxed)) {
  }
  return seen < length ? length : seen;
}

}  // namespace

std::string_view padded_level_name(log::Level level) {
  switch (level) {
    case log::Level::Trace:
      return "TRACE";
    case log::Level::Debug:
      return "DEBUG";
    case log::Level::Info:
      return " INFO";
    case log::Level::Warn:
      return " WARN";
    case log::Level::Error:
      return "ERROR";
  }
  return " INFO";
}

std::size_t thread_name_width() { return name_width.load(std::memory_order_relaxed); }

std::string escape_meeting_log_message(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    auto c = static_cast<unsigned char>(message[i]);
    switch (c) {
      case 0x07:
      case 0x08:
      case 0x0c:
      case 0x1b:
      case 0x7f:
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        continue;
      default:
        break;
    }
    if (c == 0xC2 && i + 1 < message.size()) {
      auto next = static_cast<unsigned char>(message[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", next);
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

const std::string& FormattedRecord::prefix() {
  if (prefix_) return *prefix_;
  std::string out = base::format_utc_rfc3339(record_.time, 6);
  out.push_back(' ');
  out += padded_level_name(record_.level);
  out.push_back(' ');
  if (has_name(record_.thread_name)) {
    std::size_t length = code_points(record_.thread_name);
    std::size_t width = widen_to(length);
    out.append(width - length, ' ');
    out += record_.thread_name;
    out.push_back(' ');
  }
  fmt::format_to(std::back_inserter(out), "ThreadId({:02}) {}: ", record_.thread_number,
                 record_.target);
  prefix_ = std::move(out);
  return *prefix_;
}

const std::string& FormattedRecord::plain() {
  if (!plain_) {
    std::string line = prefix();
    line += record_.message;
    line.push_back('\n');
    plain_ = std::move(line);
  }
  return *plain_;
}

const std::string& FormattedRecord::escaped() {
  if (!escaped_) {
    std::string line = prefix();
    line += escape_meeting_log_message(record_.message);
    line.push_back('\n');
    escaped_ = std::move(line);
  }
  return *escaped_;
}

}  // namespace murmurscope::log_pipeline

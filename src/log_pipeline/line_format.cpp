/*
 * Turns one log record into a single text line, escaping message characters that could split or
 * disguise it. FormattedRecord::line joins the parts on first request and returns the stored
 * string afterwards. The padding width is one atomic maximum shared by all threads, so lines
 * formatted before a longer name appeared stay narrower.
 */
#include "log_pipeline/line_format.h"

#include <atomic>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "base/time_format.h"
#include "base/utf8.h"

namespace murmurscope::log_pipeline {
namespace {

std::atomic<std::size_t> name_width{0};

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as
// one.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The name of a thread that was never given one prints nothing, as if it had none.
bool has_name(std::string_view name) { return !name.empty() && name != "<unnamed>"; }

// Raises the shared maximum to `length` if needed and returns the width to pad to. A failed
// exchange reloads `seen`, so the loop also ends when another thread has stored enough: with 4
// stored, a length of 6 stores and returns 6; with 9 stored, it returns 9. Relaxed order is enough
// because the number guards no other data.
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

std::string escape_log_message(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  auto hex_byte = [&out](unsigned char byte) {
    fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
  };
  std::size_t i = 0;
  while (i < message.size()) {
    auto c = static_cast<unsigned char>(message[i]);
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        hex_byte(c);
      }
      ++i;
      continue;
    }
    auto code_point = base::decode_utf8(message, i);
    if (!code_point) {
      // Only this byte is passed over, so decoding resumes at the next one and a valid character
      // after a bad byte survives.
      hex_byte(c);
      ++i;
      continue;
    }
    char32_t value = code_point->value;
    // Bidirectional embeddings, overrides and isolates would reorder what a reader sees of
    // the rest of the line.
    const bool bidi_control =
        (value >= 0x202a && value <= 0x202e) || (value >= 0x2066 && value <= 0x2069);
    if (value <= 0x9f || value == 0x2028 || value == 0x2029 || bidi_control) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(value));
    } else {
      out.append(message.substr(i, code_point->length));
    }
    i += code_point->length;
  }
  return out;
}

const std::string& FormattedRecord::line() {
  // Reusing the text gives every output the same padding, even if the shared width has grown
  // since.
  if (line_) return *line_;
  std::string out = base::format_utc_rfc3339(record_.time, 6);
  out.push_back(' ');
  out += padded_level_name(record_.level);
  out.push_back(' ');
  if (has_name(record_.thread_name)) {
    std::size_t length = code_points(record_.thread_name);
    std::size_t width = widen_to(length);
    // widen_to never returns less than `length`, so the subtraction cannot wrap.
    out.append(width - length, ' ');
    out += record_.thread_name;
    out.push_back(' ');
  }
  fmt::format_to(std::back_inserter(out), "ThreadId({:02}) {}: ", record_.thread_number,
                 record_.target);
  out += escape_log_message(record_.message);
  out.push_back('\n');
  line_ = std::move(out);
  return *line_;
}

}  // namespace murmurscope::log_pipeline

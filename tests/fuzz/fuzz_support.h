// Shared by the fuzz targets: the input as text, a check that stops the run with a message
// (libFuzzer keeps the input that got there), and the logging every target runs under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "log_pipeline/line_format.h"
#include "log_pipeline/log.h"

namespace murmurscope::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void broken(const char* invariant) {
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}

inline void require(bool holds, const char* invariant) {
  if (!holds) broken(invariant);
}

// Every record the code under test logs is formatted as the program formats it, must be one
// line whatever the input put into it, and is then dropped: nothing is written, so a target that
// logs each input runs at full speed.
class LineCheckingLogger final : public log::Logger {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(const log::Record& record) override {
    log_pipeline::FormattedRecord formatted(record);
    const std::string& line = formatted.line();
    require(!line.empty() && line.find_first_of("\r\n") == line.size() - 1,
            "a log record is not one line");
  }
};

// Call at the top of LLVMFuzzerTestOneInput.
inline void check_log_lines() {
  static const bool installed = [] {
    log::set_logger(std::make_shared<LineCheckingLogger>());
    return true;
  }();
  (void)installed;
}

}  // namespace murmurscope::fuzz

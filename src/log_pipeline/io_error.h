// The I/O error of the log files: an operating-system error code, or a write that accepted
// nothing. display() reads like "Permission denied (os error 13)".
#pragma once

#include <string>

#include <fmt/format.h>

namespace murmurscope::log_pipeline {

struct IoError {
  enum class Kind { Os, WriteZero };
  Kind kind = Kind::Os;
  int os_error = 0;

  static IoError from_errno(int value) { return {Kind::Os, value}; }
  static IoError write_zero() { return {Kind::WriteZero, 0}; }

  std::string display() const;
  std::string debug() const;
  bool operator==(const IoError&) const = default;
};

}  // namespace murmurscope::log_pipeline

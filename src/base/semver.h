// Semantic versions (2.0.0): parsing, ordering by precedence, and their text.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace murmurscope::base {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // build metadata; ignored by comparisons

  static std::expected<SemVer, std::string> parse(std::string_view text);
  std::string to_string() const;

  // Precedence order: build metadata plays no part.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace murmurscope::base

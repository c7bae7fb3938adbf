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

// Precedence, then build metadata as the last tie-break: its dot-separated identifiers compare
// like pre-release ones, and a version without build metadata orders below one with it. The
// update subsystem orders releases this way, so "2.3.6+1" is newer than "2.3.6".
std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b);

}  // namespace murmurscope::base

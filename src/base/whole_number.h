// A whole number read from text in ASCII digits only: no sign, no white space, no grouping and
// nothing from the process's locale (the toolkit sets one from the user's environment). Pure;
// any thread.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace murmurscope::base {

// The value of `digits` (of `base`, 2–36), or none when it is empty, holds anything else, or is
// out of T's range.
template <std::integral T>
std::optional<T> parse_whole_number(std::string_view digits, int base = 10) {
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
  T value{};
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, value, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace murmurscope::base

// Shared habits for module errors. Each module defines its own error type, a kind plus payload,
// with display() (the user-facing text) and debug() (the variant form, e.g. `Http("timed out")`).
// This header gives the pieces they share.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace murmurscope::base {

template <typename E>
concept DisplayableError = requires(const E& e) {
  { e.display() } -> std::convertible_to<std::string>;
};

// A text in the quoted, escaped form that variant debug texts use: "a\"b".
std::string debug_quote(std::string_view text);

// Variant(payload) with the payload quoted, e.g. debug_variant("Http", "timed out").
inline std::string debug_variant(std::string_view variant, std::string_view payload) {
  return fmt::format("{}({})", variant, debug_quote(payload));
}

}  // namespace murmurscope::base

// fmt prints any module error by its display text.
template <murmurscope::base::DisplayableError E>
struct fmt::formatter<E> : fmt::formatter<std::string> {
  template <typename Context>
  auto format(const E& error, Context& ctx) const {
    return fmt::formatter<std::string>::format(std::string(error.display()), ctx);
  }
};

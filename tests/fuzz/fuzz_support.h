// Shared by the fuzz targets: the input as text, and a check that stops the run with a message
// (libFuzzer keeps the input that got there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

}  // namespace murmurscope::fuzz

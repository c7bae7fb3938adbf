// Standard base64 (RFC 4648, with padding) and its URL-safe alphabet.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmurscope::base {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Refuses characters outside the alphabet, wrong padding and a wrong length.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace murmurscope::base

// The sealing every Linux token protector shares: libsodium secretbox (XSalsa20-Poly1305) under
// a 32-byte key, with a marker and a fresh nonce in front. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "os/secret/token_protector.h"

namespace murmurscope::os::secret::secret_box {

inline constexpr std::size_t kKeyBytes = 32;

// Fails only when libsodium cannot start.
std::expected<Bytes, std::string> make_key();
std::expected<Bytes, std::string> seal(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> plain);
// Whether `bytes` has our form at all (an old plain value has not).
bool looks_sealed(std::span<const std::uint8_t> bytes);
std::expected<Bytes, std::string> open(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> sealed);

}  // namespace murmurscope::os::secret::secret_box

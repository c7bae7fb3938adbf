/*
 * Makes a version 4 UUID from 16 random bytes and prints them as hex.
 */
#include "base/uuid.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

#include <sys/random.h>

namespace murmurscope::base {

std::string uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  // A failed or short read makes the loop refill all 16 bytes from std::random_device.
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
  }
  // The high half of byte 6 becomes 4 (0xAB → 0x4B), and the top two bits of byte 8 become binary
  // 10 (0xFF → 0xBF).
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace murmurscope::base

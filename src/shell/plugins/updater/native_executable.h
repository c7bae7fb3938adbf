// Whether a package is a program this computer can run: an ELF executable (or position-
// independent executable) of this program's own class, byte order and processor. Reads the
// file header only; whether the program really starts is the installer's version check. Pure;
// any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace murmurscope::shell::plugins::updater {

// The error says, in words a user can read, why the bytes are not such a program.
std::expected<void, std::string> check_native_executable(std::span<const std::uint8_t> bytes);

}  // namespace murmurscope::shell::plugins::updater

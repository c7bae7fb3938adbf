// Small real programs that stand in for releases of the application in the installer's tests
// (see CMakeLists.txt), and the package bytes made from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace murmurscope::test_support {

// The program that answers "--version" with `version`: "2.3.0", "2.3.6" or "2.4.0".
std::filesystem::path update_program(std::string_view version);
// A program that ends with status 3 at once, before answering anything.
std::filesystem::path update_program_that_exits();
// Version 2.4.0, whose "--version" is steered by files beside it (update_program.cpp): it writes
// its environment, waits while "probe.hold" exists, and with "probe.stray" leaves a process
// behind that called setsid.
std::filesystem::path update_program_with_probe_traps();

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path);
// The same program for another processor: its ELF header names the 64-bit ARM machine.
std::vector<std::uint8_t> for_another_processor(std::vector<std::uint8_t> program);
// Copies `program` to `target` with mode 0755, as an installed program.
void place_program(const std::filesystem::path& program, const std::filesystem::path& target);

}  // namespace murmurscope::test_support

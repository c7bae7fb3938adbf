/*
 * Hands tests the paths of small programs, fixed at compile time by macros, and turns such a
 * program into bytes or into an installed file. A caller picks a path first, then either reads it
 * whole and perhaps patches the copy in memory, or places the file at a target. Nothing is cached
 * or shared between calls, and failures reach the caller as exceptions.
 */
#include "support/update_programs/update_programs.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <elf.h>

namespace murmurscope::test_support {

std::filesystem::path update_program(std::string_view version) {
  if (version == "2.3.0") return MURMURSCOPE_UPDATE_PROGRAM_2_3_0;
  if (version == "2.3.6") return MURMURSCOPE_UPDATE_PROGRAM_2_3_6;
  if (version == "2.4.0") return MURMURSCOPE_UPDATE_PROGRAM_2_4_0;
  throw std::invalid_argument("no update program for version " + std::string(version));
}

std::filesystem::path update_program_that_exits() { return MURMURSCOPE_UPDATE_PROGRAM_EXITS; }

std::filesystem::path update_program_with_probe_traps() {
  return MURMURSCOPE_UPDATE_PROGRAM_PROBE_TRAPS;
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Works on its own copy of the bytes. The size check keeps the two-byte write inside the buffer,
// and everything outside e_machine stays as it was.
std::vector<std::uint8_t> for_another_processor(std::vector<std::uint8_t> program) {
  if (program.size() < sizeof(Elf64_Ehdr)) throw std::invalid_argument("not an ELF program");
  const std::uint16_t machine = EM_AARCH64;
  std::memcpy(program.data() + offsetof(Elf64_Ehdr, e_machine), &machine, sizeof machine);
  return program;
}

void place_program(const std::filesystem::path& program, const std::filesystem::path& target) {
  // Without overwrite_existing, copy_file would fail on a target that is already there.
  std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target, std::filesystem::perms(0755));
}

}  // namespace murmurscope::test_support

/*
 * Compares the ELF header at the start of a package with constants fixed when this program was
 * built. The checks run from the outside in: the magic and identification bytes first, then the
 * header size, and only then the two-byte fields, which can be read directly once the byte order
 * is known to match.
 */
#include "shell/plugins/updater/native_executable.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include <elf.h>
#include <fmt/format.h>

namespace murmurscope::shell::plugins::updater {
namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kMachine = EM_ARM;
#else
#error "the processor of this build has no ELF machine number here"
#endif

constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// e_type and e_machine stand at the same places in both classes; the header is in the file's
// byte order, which is this machine's once the byte-order check passed.
std::uint16_t read_half(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Copied rather than read through a cast pointer, because the span promises no alignment. The
  // caller must have checked that two bytes exist at `at`.
  std::uint16_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

}  // namespace

std::expected<void, std::string> check_native_executable(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kHeaderSize =
      kClass == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  // The size comes first: it covers the magic here and the identification bytes indexed below.
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
    return std::unexpected(std::string("the package is not a program for this computer"));
  // A 64-bit header takes 64 bytes and a 32-bit one 52; a file cut off before that gets this
  // message too.
  if (bytes[EI_CLASS] != kClass || bytes[EI_DATA] != kByteOrder ||
      bytes[EI_VERSION] != EV_CURRENT || bytes.size() < kHeaderSize) {
    return std::unexpected(std::string("the package is a program for another kind of computer"));
  }
  const std::uint16_t type = read_half(bytes, offsetof(Elf64_Ehdr, e_type));
  const std::uint16_t machine = read_half(bytes, offsetof(Elf64_Ehdr, e_machine));
  if (machine != kMachine) {
    return std::unexpected(fmt::format(
        "the package is a program for another processor (ELF machine {}, this one is {})", machine,
        kMachine));
  }
  // Position-independent executables carry ET_DYN. Object files and core dumps have other types
  // and are refused.
  if (type != ET_EXEC && type != ET_DYN)
    return std::unexpected(std::string("the package is not a program but a part of one"));
  return {};
}

}  // namespace murmurscope::shell::plugins::updater

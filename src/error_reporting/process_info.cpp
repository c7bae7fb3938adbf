/*
 * Gathers what an event reports about the running process from glibc and the kernel. capture_stack
 * records bare addresses and symbolize names them in a separate step, so the costlier lookup can
 * be put off. loaded_modules walks the loaded ELF objects; for each one build_id searches the note
 * segments, and the id found is also reshaped into a debug id. Lookups that fail lead to empty
 * strings, absent members or a fallback, not to an error.
 */
#include "error_reporting/process_info.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fmt/format.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "base/whole_number.h"

namespace murmurscope::error_reporting {
namespace {

using Json = nlohmann::ordered_json;

std::string demangle(const char* symbol) {
  if (symbol == nullptr) return {};
  int status = 0;
  // The result is allocated with malloc, hence the free below. A name that cannot be demangled,
  // such as a plain C symbol, is returned as it stands.
  char* readable = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) return symbol;
  std::string out(readable);
  std::free(readable);
  return out;
}

std::string hex(const unsigned char* bytes, std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i)
    fmt::format_to(std::back_inserter(out), "{:02x}", bytes[i]);
  return out;
}

// The debug id derived from a build id: its first 16 bytes as a GUID (the first three fields
// little-endian).
std::string debug_id_from_build_id(const unsigned char* id, std::size_t size) {
  unsigned char guid[16] = {};
  // A shorter id leaves the remaining bytes zero; a longer one, such as a 20-byte SHA-1, is cut to
  // 16.
  std::memcpy(guid, id, size < 16 ? size : 16);
  auto swap = [&](int a, int b) { std::swap(guid[a], guid[b]); };
  // Reverses the first 4-byte field and the two 2-byte fields after it: bytes 00 01 02 03 04 05 06
  // 07 give the text 03020100-0504-0706.
  swap(0, 3);
  swap(1, 2);
  swap(4, 5);
  swap(6, 7);
  std::string h = hex(guid, 16);
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4),
                     h.substr(16, 4), h.substr(20, 12));
}

std::string build_id(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    // p_vaddr is relative to where the module was loaded, so the load address is added to reach
    // the note in memory.
    auto* note = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
    std::size_t offset = 0;
    while (offset + sizeof(ElfW(Nhdr)) <= header.p_memsz) {
      auto* nhdr = reinterpret_cast<const ElfW(Nhdr)*>(note + offset);
      // Name and descriptor are padded to multiples of 4: a size of 5 takes up 8 bytes, a size of
      // 4 stays 4. Without the rounding the next header would be read from the wrong place.
      std::size_t name_size = (nhdr->n_namesz + 3) & ~std::size_t{3};
      std::size_t desc_size = (nhdr->n_descsz + 3) & ~std::size_t{3};
      const unsigned char* name = note + offset + sizeof(ElfW(Nhdr));
      const unsigned char* desc = name + name_size;
      // The name size of 4 counts the terminating null, which memcmp compares too.
      if (nhdr->n_type == NT_GNU_BUILD_ID && nhdr->n_namesz == 4 &&
          std::memcmp(name, "GNU", 4) == 0) {
        return hex(desc, nhdr->n_descsz);
      }
      offset += sizeof(ElfW(Nhdr)) + name_size + desc_size;
    }
  }
  return {};
}

std::string read_executable_path() {
  char buffer[4096];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return {};
  // readlink does not terminate the buffer, so the returned length sets the end of the string.
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::vector<StackFrame> capture_stack(std::size_t skip) {
  constexpr int kMaxFrames = 64;
  void* addresses[kMaxFrames];
  // Addresses arrive innermost first, so a stack deeper than 64 frames loses its outermost ones.
  int count = ::backtrace(addresses, kMaxFrames);
  std::vector<StackFrame> frames;
  // The extra 1 drops this function's own frame: skip = 2 starts at addresses[3]. A skip that
  // reaches past the count gives an empty list.
  for (int i = static_cast<int>(skip) + 1; i < count; ++i) {
    StackFrame frame;
    frame.instruction_address = reinterpret_cast<std::uintptr_t>(addresses[i]);
    frames.push_back(std::move(frame));
  }
  return frames;
}

void symbolize(std::vector<StackFrame>& frames) {
  for (StackFrame& frame : frames) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(frame.instruction_address), &info) == 0) continue;
    // Only empty fields are filled, so names already known survive. dli_sname is null when no
    // symbol fits the address, and demangle turns that into an empty string.
    if (frame.function.empty()) frame.function = demangle(info.dli_sname);
    if (frame.module.empty() && info.dli_fname != nullptr) frame.module = info.dli_fname;
  }
}

Json process_contexts() {
  Json contexts = Json::object();
  utsname names{};
  if (::uname(&names) == 0) {
    contexts["os"] = Json{
        {"name", names.sysname}, {"version", names.release}, {"kernel_version", names.version}};
    contexts["device"] = Json{{"arch", names.machine}};
  } else {
    contexts["os"] = Json{{"name", "Linux"}};
    contexts["device"] = Json::object();
  }
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    // Both factors are widened before the multiplication, so the product does not depend on the
    // width of long: 4194304 pages of 4096 bytes give 17179869184.
    contexts["device"]["memory_size"] =
        static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }
  long available = ::sysconf(_SC_AVPHYS_PAGES);
  if (available > 0 && page_size > 0) {
    contexts["device"]["free_memory"] =
        static_cast<std::uint64_t>(available) * static_cast<std::uint64_t>(page_size);
  }
  long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (processors > 0) contexts["device"]["processor_count"] = processors;
  contexts["runtime"] = Json{{"name", "glibc"}, {"version", gnu_get_libc_version()}};
  return contexts;
}

Json loaded_modules() {
  struct Collect {
    Json images = Json::array();
    std::string executable = read_executable_path();
  } collect;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* raw) -> int {
        // The callback is a plain function pointer and cannot capture, so the collector travels
        // through the raw argument. Returning 0 continues the walk.
        auto& out = *static_cast<Collect*>(raw);
        // The range starts inverted, so a module without a loadable segment fails the test below
        // and is skipped. Segments at 0x1000 (size 0x500) and 0x3000 (size 0x200) give address
        // 0x1000 and size 0x2200, gaps included.
        std::uintptr_t low = UINTPTR_MAX;
        std::uintptr_t high = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_LOAD) continue;
          std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
          low = std::min(low, start);
          high = std::max(high, static_cast<std::uintptr_t>(start + header.p_memsz));
        }
        if (high <= low) return 0;
        std::string file = info->dlpi_name != nullptr ? info->dlpi_name : "";
        // The main program is listed with an empty name, so the path read from /proc stands in for
        // it.
        if (file.empty()) file = out.executable;
        if (file.empty()) return 0;
        Json image = Json::object();
        image["type"] = "elf";
        image["code_file"] = file;
        image["image_addr"] = fmt::format("0x{:x}", low);
        image["image_size"] = high - low;
        std::string id = build_id(info);
        if (!id.empty()) {
          image["code_id"] = id;
          std::string bytes;
          // Turns the hex text back into bytes, two digits at a time: "a1b2" becomes 0xa1, 0xb2.
          for (std::size_t i = 0; i + 1 < id.size(); i += 2) {
            bytes.push_back(static_cast<char>(
                base::parse_whole_number<unsigned char>(id.substr(i, 2), 16).value_or(0)));
          }
          image["debug_id"] = debug_id_from_build_id(
              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        }
        out.images.push_back(std::move(image));
        return 0;
      },
      &collect);
  return collect.images;
}

}  // namespace murmurscope::error_reporting

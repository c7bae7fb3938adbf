/*
 * Collects the system's name, version and machine type, and turns them into JSON. The version
 * starts as the kernel release from uname and is replaced when an os-release file gives a
 * VERSION_ID. If uname fails, the machine type stays empty.
 */
#include "shell/linux/os_info.h"

#include <fstream>
#include <iterator>
#include <sys/utsname.h>

namespace murmurscope::shell::linux {

std::string os_release_version(std::string_view os_release) {
  constexpr std::string_view kKey = "VERSION_ID=";
  while (!os_release.empty()) {
    auto end = os_release.find('\n');
    std::string_view line = os_release.substr(0, end);
    // Moves past the line before it is tested, so that the continue below cannot loop on it.
    os_release = end == std::string_view::npos ? std::string_view{} : os_release.substr(end + 1);
    if (!line.starts_with(kKey)) continue;
    std::string_view value = line.substr(kKey.size());
    // "24.04" in quotes gives 24.04; the size check keeps a lone quote from counting as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return {};
}

OsInfo system_os_info() {
  OsInfo info{"linux", "linux", "", "unix", ""};
  utsname names{};
  if (uname(&names) == 0) {
    info.arch = names.machine;
    info.version = names.release;
  }
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    if (!file) continue;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (auto version = os_release_version(text); !version.empty()) info.version = version;
    // The first file that opens decides, even when it has no VERSION_ID.
    break;
  }
  return info;
}

nlohmann::json to_json(const OsInfo& info) {
  return {{"platform", info.platform},
          {"os_type", info.os_type},
          {"version", info.version},
          {"family", info.family},
          {"arch", info.arch}};
}

}  // namespace murmurscope::shell::linux

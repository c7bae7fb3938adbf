/*
 * Describes the machine from fixed Linux names, uname and the os-release text. The version starts
 * as the kernel release and is replaced when os-release yields a VERSION_ID, so the uname step
 * must come first.
 */
#include "shell/core/app/os_info.h"

#include <fstream>
#include <iterator>

#include <sys/utsname.h>

namespace murmurscope::shell {
namespace {

std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  // An unreadable file looks like an empty one, which is what makes current_os_info try its second
  // path.
  if (!file) return {};
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

nlohmann::json OsInfo::to_json() const {
  return {{"platform", platform},
          {"os_type", os_type},
          {"version", version},
          {"family", family},
          {"arch", arch}};
}

std::string os_release_version(std::string_view os_release) {
  constexpr std::string_view kKey = "VERSION_ID=";
  while (!os_release.empty()) {
    auto end = os_release.find('\n');
    // Without a newline `end` is npos and substr takes the whole rest, so an unterminated last
    // line is still read.
    std::string_view line = os_release.substr(0, end);
    os_release = end == std::string_view::npos ? std::string_view() : os_release.substr(end + 1);
    if (!line.starts_with(kKey)) continue;
    std::string_view value = line.substr(kKey.size());
    // The size test keeps a lone quote from counting as a pair; "24.04" in quotes becomes 24.04.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return {};
}

OsInfo current_os_info() {
  OsInfo info{"linux", "linux", {}, "unix", {}};
  struct utsname names {};
  if (::uname(&names) == 0) {
    info.arch = names.machine;
    info.version = names.release;
  }
  // The distribution's file, else the vendor copy that os-release(5) names as its fallback.
  std::string release = read_file("/etc/os-release");
  if (release.empty()) release = read_file("/usr/lib/os-release");
  if (auto version = os_release_version(release); !version.empty())
    info.version = std::move(version);
  return info;
}

}  // namespace murmurscope::shell

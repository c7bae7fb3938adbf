// What the pages are told about the operating system (the bridge's `os` object): the truth about
// this machine. Reads uname and /etc/os-release; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace murmurscope::shell::linux {

struct OsInfo {
  std::string platform;  // "linux"
  std::string os_type;   // "linux"
  std::string version;   // the distribution's VERSION_ID, else the kernel release
  std::string family;    // "unix"
  std::string arch;      // the machine name: "x86_64", "aarch64", …
  bool operator==(const OsInfo&) const = default;
};

OsInfo system_os_info();
// {"platform", "os_type", "version", "family", "arch"}
nlohmann::json to_json(const OsInfo& info);

// VERSION_ID of an os-release text (quotes removed); empty when absent.
std::string os_release_version(std::string_view os_release);

}  // namespace murmurscope::shell::linux

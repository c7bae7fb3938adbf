// What the pages are told about the operating system: the truth about this machine, read from
// uname and os-release. The one reader for the bridge's `os` object and the os plugin's page
// global. Any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murmurscope::shell {

struct OsInfo {
  std::string platform;  // "linux"
  std::string os_type;   // "linux"
  std::string version;   // the distribution's VERSION_ID, else the kernel release
  std::string family;    // "unix"
  std::string arch;      // the machine name: "x86_64", "aarch64", …
  bool operator==(const OsInfo&) const = default;

  // {"platform", "os_type", "version", "family", "arch"}
  nlohmann::json to_json() const;
};

// This machine's.
OsInfo current_os_info();

// VERSION_ID of an os-release text (quotes removed); empty when absent.
std::string os_release_version(std::string_view os_release);

}  // namespace murmurscope::shell

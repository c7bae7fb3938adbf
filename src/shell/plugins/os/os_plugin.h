// The "os" plugin: tells pages which operating system they run on, truthfully, as a read-only
// page global set by its page script; it offers no command. Any thread.
//
// In the page: window.__MURMURSCOPE_OS__ = {platform, os_type, version, family, arch}, frozen,
// and the same object as `os` on the bridge object when that exists and has none yet.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/app/plugin.h"

namespace murmurscope::shell::plugins::os {

inline constexpr std::string_view kPluginName = "os";
inline constexpr std::string_view kPageGlobal = "__MURMURSCOPE_OS__";

struct OsInfo {
  std::string platform;  // "linux"
  std::string os_type;   // "linux"
  std::string version;   // the distribution's VERSION_ID, else the kernel release
  std::string family;    // "unix"
  std::string arch;      // "x86_64", "aarch64", …

  nlohmann::json to_json() const;
};

// This machine's.
OsInfo current_os_info();
// The version from an os-release text ("VERSION_ID=12"), or empty.
std::string os_release_version(std::string_view os_release);

class OsPlugin : public Plugin {
 public:
  OsPlugin() : info_(current_os_info()) {}
  explicit OsPlugin(OsInfo info) : info_(std::move(info)) {}

  std::string_view name() const override { return kPluginName; }
  std::string page_script() const override;
  const OsInfo& info() const { return info_; }

 private:
  OsInfo info_;
};

}  // namespace murmurscope::shell::plugins::os

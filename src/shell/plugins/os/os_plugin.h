// The "os" plugin: tells pages which operating system they run on, truthfully (the shell's
// OsInfo reader), as a read-only page global set by its page script; it offers no command. Any
// thread.
//
// In the page: window.__MURMURSCOPE_OS__ = {platform, os_type, version, family, arch}, frozen,
// and the same object as `os` on the bridge object when that exists and has none yet.
#pragma once

#include <string>
#include <string_view>

#include "shell/core/app/os_info.h"
#include "shell/core/app/plugin.h"

namespace murmurscope::shell::plugins::os {

inline constexpr std::string_view kPluginName = "os";
inline constexpr std::string_view kPageGlobal = "__MURMURSCOPE_OS__";

class OsPlugin : public Plugin {
 public:
  OsPlugin() : info_(shell::current_os_info()) {}
  explicit OsPlugin(shell::OsInfo info) : info_(std::move(info)) {}

  std::string_view name() const override { return kPluginName; }
  std::string page_script() const override;
  const shell::OsInfo& info() const { return info_; }

 private:
  shell::OsInfo info_;
};

}  // namespace murmurscope::shell::plugins::os

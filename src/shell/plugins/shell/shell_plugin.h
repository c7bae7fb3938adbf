// The "shell" plugin: only `open`, and only for http(s), mailto and tel addresses, which go to
// the user's default program through the backend's Opener. It never runs a program, opens a
// path or takes another scheme; running processes is refused. Main thread.
//
// Page command: open {path: address, with?: must be absent} → null.
#pragma once

#include <string_view>

#include "shell/core/app/command_plugin.h"

namespace murmurscope::shell::plugins::shell {

inline constexpr std::string_view kPluginName = "shell";

// Whether `open` takes this address.
bool opens_address(std::string_view address);

class ShellPlugin : public CommandPlugin {
 public:
  ShellPlugin();
};

}  // namespace murmurscope::shell::plugins::shell

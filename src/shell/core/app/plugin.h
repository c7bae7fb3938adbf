// A shell plugin: a named bundle of set-up, page commands ("plugin:<name>|<command>") and an
// optional page script. The builder keeps plugins in registration order; registering a second
// plugin with the same name replaces the first and goes last. Members are called on the main
// thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/app/app_handle.h"
#include "shell/core/app/invoke.h"
#include "shell/core/app/run_event.h"

namespace murmurscope::shell {

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;

  // Runs while the application is built, in registration order, before the set-up hook.
  // `settings` is the plugin's entry of the configuration's plugin section (null when none).
  // An error fails the build.
  virtual std::expected<void, std::string> setup(const AppHandle& /*app*/,
                                                 const nlohmann::json& /*settings*/) {
    return {};
  }

  // A call of "plugin:<name>|<command>" that the runtime authority allowed; `command` is the part
  // after "|". Same contract as InvokeHandler.
  virtual bool invoke(std::string_view /*command*/, Invoke& /*invoke*/) { return false; }

  // Script run at document start in every page of the shell's own scheme; empty for none.
  virtual std::string page_script() const { return {}; }

  // Every run event, before the application's own run-event handler.
  virtual void on_run_event(const AppHandle& /*app*/, RunEvent& /*event*/) {}
};

}  // namespace murmurscope::shell

// One page call as command handlers receive it. The handler owns it: a task command moves it
// into its task and answers through `resolver` later, from any thread.
#pragma once

#include <optional>
#include <string>

#include "shell/core/app/app_handle.h"
#include "shell/core/app/command_args.h"
#include "shell/core/app/resolver.h"
#include "shell/core/authority/authority.h"

namespace murmurscope::shell {

struct Invoke {
  std::string command;  // as the page sent it; "plugin:<name>|<command>" for plugin commands
  InvokePayload payload;
  std::string window_label;   // from the native side
  std::string webview_label;  // from the native side
  AppHandle app;
  Resolver resolver;
  std::optional<ResolvedAccess> access;  // the grant's scopes, for plugin commands

  // The argument reader, naming `command_name` in its errors (the plugin's own command name
  // for plugin commands).
  CommandArgs args(std::string_view command_name) const {
    return CommandArgs(command_name, payload);
  }
  CommandArgs args() const { return CommandArgs(command, payload); }
};

// The application's command handler: true when it took the call (and answered it, now or
// later); false leaves the call to the shell, which rejects it with "Command {} not found".
using InvokeHandler = std::function<bool(Invoke&)>;

std::string command_not_found_text(std::string_view command);    // "Command {} not found"
std::string command_not_allowed_text(std::string_view command);  // "Command {} not allowed by ACL"

}  // namespace murmurscope::shell

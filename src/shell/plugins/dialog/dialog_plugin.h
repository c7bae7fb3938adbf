// The "dialog" plugin: message, ask and confirm dialogs for pages, shown through the backend's
// asynchronous message dialog over the calling window, so the page's call waits while the loop
// goes on. File dialogs are not offered. Main thread.
//
// Page commands, each with {message, title?, kind?: "info" | "warning" | "error"}:
//   message {okButtonLabel?} → null
//   ask {yesButtonLabel?, noButtonLabel?} → bool (Yes / No buttons unless labels are given)
//   confirm {okButtonLabel?, cancelButtonLabel?} → bool (Ok / Cancel unless labels are given)
// Without a title the dialog carries the product name.
#pragma once

#include <expected>
#include <string_view>

#include "shell/core/app/command_plugin.h"

namespace murmurscope::shell::plugins::dialog {

inline constexpr std::string_view kPluginName = "dialog";

// The dialog a page call describes, or the argument error to answer with.
std::expected<MessageDialog, ArgError> dialog_from_args(std::string_view command,
                                                        const CommandArgs& args,
                                                        std::string_view default_title);

class DialogPlugin : public CommandPlugin {
 public:
  DialogPlugin();
};

}  // namespace murmurscope::shell::plugins::dialog

/*
 * Turns a page's dialog call into a MessageDialog and sends the user's choice back as the answer.
 * The plugin's constructor registers one handler per command; the handler has dialog_from_args
 * check the arguments, sets the calling window as parent and hands the dialog to the application.
 * A bad argument rejects the call before a dialog is requested. Otherwise the answer comes from
 * the callback.
 */
#include "shell/plugins/dialog/dialog_plugin.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "shell/core/app/context.h"
#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::dialog {
namespace {

// Keeps three outcomes apart: an ArgError for an argument that cannot be read, an empty optional
// for an absent one, and otherwise the text in a string of its own. Callers test the outer result
// before the inner one.
std::expected<std::optional<std::string>, ArgError> optional_text(const CommandArgs& args,
                                                                  std::string_view key) {
  auto value = args.optional_string(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  return std::string(**value);
}

}  // namespace

std::expected<MessageDialog, ArgError> dialog_from_args(std::string_view command,
                                                        const CommandArgs& args,
                                                        std::string_view default_title) {
  MessageDialog dialog;
  auto message = args.string("message", kExpectString);
  if (!message) return std::unexpected(message.error());
  dialog.text = std::string(*message);

  auto title = optional_text(args, "title");
  if (!title) return std::unexpected(title.error());
  dialog.title = title->value_or(std::string(default_title));

  // Without a kind the default of MessageDialog stays. Names are matched exactly, so "Info" is
  // refused.
  auto kind = args.optional_string("kind");
  if (!kind) return std::unexpected(kind.error());
  if (*kind) {
    if (**kind == "info") {
      dialog.kind = MessageDialog::Kind::kInfo;
    } else if (**kind == "warning") {
      dialog.kind = MessageDialog::Kind::kWarning;
    } else if (**kind == "error") {
      dialog.kind = MessageDialog::Kind::kError;
    } else {
      return std::unexpected(ArgError{ArgError::Kind::kInvalidType, std::string(command), "kind",
                                      fmt::format("unknown variant `{}`, expected one of `info`, "
                                                  "`warning`, `error`",
                                                  **kind)});
    }
  }

  // One label is enough for custom buttons; the other gets its usual word, chosen by how the key
  // starts. An ask with only yesButtonLabel "Keep" yields {"Keep", "No"}; a confirm with only
  // cancelButtonLabel "Back" yields {"Ok", "Back"}. With neither, the result is empty and the
  // caller uses the standard buttons.
  auto labels = [&](std::string_view accept_key, std::string_view refuse_key)
      -> std::expected<std::optional<std::pair<std::string, std::string>>, ArgError> {
    auto accept = optional_text(args, accept_key);
    if (!accept) return std::unexpected(accept.error());
    auto refuse = optional_text(args, refuse_key);
    if (!refuse) return std::unexpected(refuse.error());
    if (!*accept && !*refuse) return std::nullopt;
    return std::pair{accept->value_or(accept_key.starts_with("yes") ? "Yes" : "Ok"),
                     refuse->value_or(refuse_key.starts_with("no") ? "No" : "Cancel")};
  };

  if (command == "message") {
    auto ok = optional_text(args, "okButtonLabel");
    if (!ok) return std::unexpected(ok.error());
    if (*ok) {
      dialog.buttons = MessageDialog::OkCustom{**ok};
    } else {
      dialog.buttons = MessageDialog::Ok{};
    }
  } else if (command == "ask") {
    auto custom = labels("yesButtonLabel", "noButtonLabel");
    if (!custom) return std::unexpected(custom.error());
    if (*custom) {
      dialog.buttons = MessageDialog::OkCancelCustom{(*custom)->first, (*custom)->second};
    } else {
      dialog.buttons = MessageDialog::YesNo{};
    }
  } else {
    auto custom = labels("okButtonLabel", "cancelButtonLabel");
    if (!custom) return std::unexpected(custom.error());
    if (*custom) {
      dialog.buttons = MessageDialog::OkCancelCustom{(*custom)->first, (*custom)->second};
    } else {
      dialog.buttons = MessageDialog::OkCancel{};
    }
  }
  return dialog;
}

DialogPlugin::DialogPlugin() : CommandPlugin(std::string(kPluginName)) {
  for (std::string_view command : {"message", "ask", "confirm"}) {
    add(std::string(command), [command](Invoke& invoke, const CommandArgs& args) {
      auto dialog = dialog_from_args(command, args, invoke.app.context().product_name);
      if (!dialog) return reject(invoke, dialog.error());
      dialog->parent_window = invoke.window_label;
      bool answers_bool = command != "message";
      // The callback can run after this handler has returned, so it holds copies of the resolver
      // and the flag, not a reference to invoke. A message call resolves to null whatever the
      // callback receives.
      invoke.app.message(*dialog, [resolver = invoke.resolver, answers_bool](bool accepted) {
        if (answers_bool) {
          resolver.resolve(accepted);
        } else {
          resolver.resolve(nullptr);
        }
      });
    });
  }
}

}  // namespace murmurscope::shell::plugins::dialog

// AppCore's side of the page bridge: what a page gets when it loads (its secret and the plugins'
// scripts), which callers are trusted, and how a call reaches the event commands, a plugin or the
// application's own handler. Main thread.
#include <fmt/format.h>

#include "base/named_thread.h"
#include "log_pipeline/log.h"
#include "log_pipeline/outside_text.h"
#include "shell/core/app/app_core.h"
#include "shell/core/app/log_target.h"
#include "shell/core/app/page_origin.h"

namespace murmurscope::shell::detail {
namespace {

// Marks a command as a plugin's; route splits what follows at the first '|'.
constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

std::optional<PageBridge> AppCore::on_page_load(std::string_view webview_label,
                                                std::string_view url) {
  // A new document: the old one's listeners and secret go with it.
  events_.forget_webview(webview_label);
  // A page that is not the application's own gets no bridge, and with its label's secret erased
  // caller_is_trusted refuses whatever it sends.
  if (!is_app_page_url(url)) {
    page_secrets_.erase(std::string(webview_label));
    return std::nullopt;
  }
  PageBridge bridge;
  bridge.secret = new_page_secret();
  // Replaces the secret of the document before, so late messages from that one no longer match.
  page_secrets_[std::string(webview_label)] = bridge.secret;
  for (const auto& plugin : plugins) {
    if (auto script = plugin->page_script(); !script.empty())
      bridge.scripts.push_back(std::move(script));
  }
  return bridge;
}

bool AppCore::caller_is_trusted(const PageMessage& message) {
  // Trust needs an application address, the secret now stored for the webview's label, and a
  // window that still exists. An empty secret is refused before the lookup.
  if (!is_app_page_url(message.page_url) || message.secret.empty()) return false;
  auto secret = page_secrets_.find(message.webview_label);
  if (secret == page_secrets_.end() || !secrets_equal(secret->second, message.secret)) return false;
  return find_window(message.window_label) != nullptr;
}

void AppCore::on_page_message(PageMessage message) {
  // The resolver may outlive this call inside a task, so it holds the core weakly and has its own
  // copy of the reply function. An answer that comes after the core is gone is dropped.
  std::weak_ptr<AppCore> weak = weak_from_this();
  auto reply = message.reply;
  Resolver resolver(message.command, [weak, reply](Reply answer) {
    auto self = weak.lock();
    if (!self || !reply) return;
    // Posted rather than called here, since a task may answer from any thread.
    self->post([reply, answer = std::move(answer)] { reply(answer); });
  });
  route(message, std::move(resolver));
}

void AppCore::route(PageMessage& message, Resolver resolver) {
  const std::string& command = message.command;
  if (!caller_is_trusted(message)) {
    log::warn(
        kTarget,
        "Refused the command {} from the window {}: the page is not one of the application's own",
        log_pipeline::outside_text(command), message.window_label);
    resolver.reject(command_not_allowed_text(command));
    return;
  }
  // Gets a copy of the resolver: a handler may move the Invoke away, and the rejections further
  // down still need one. Only the payload is moved out of the message, so `command` stays valid to
  // the end.
  Invoke invoke{command,
                std::move(message.payload),
                message.window_label,
                message.webview_label,
                handle(),
                resolver,
                std::nullopt};
  bool handled = false;
  try {
    if (std::string_view(command).starts_with(kPluginPrefix)) {
      std::string_view rest = std::string_view(command).substr(kPluginPrefix.size());
      auto bar = rest.find('|');
      // "plugin:event|listen" gives bar 5, name "event" and command "listen". A missing bar, an
      // empty name or an empty command is answered as not found.
      if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
        resolver.reject(command_not_found_text(command));
        return;
      }
      std::string_view plugin_name = rest.substr(0, bar);
      std::string_view plugin_command = rest.substr(bar + 1);
      // Without an authority every plugin command is refused, the event commands included.
      if (!context_.authority) {
        resolver.reject(command_not_allowed_text(command));
        return;
      }
      // Checks the full command text, prefix included, before any plugin code runs; the access
      // granted travels on in the Invoke.
      auto access =
          context_.authority->authorize(command, message.window_label, true, message.page_url);
      if (!access) {
        resolver.reject(access.error());
        return;
      }
      invoke.access = std::move(*access);
      // Tested before find_plugin, so the name "event" always leads to the built-in commands.
      if (plugin_name == "event") {
        handled = route_event_command(plugin_command, invoke);
      } else if (Plugin* plugin = find_plugin(plugin_name)) {
        handled = plugin->invoke(plugin_command, invoke);
      }
    } else if (invoke_handler) {
      // Commands without the prefix rest on the trust check alone, and their `access` stays empty.
      handled = invoke_handler(invoke);
    }
  } catch (...) {
    auto what = base::describe_exception(std::current_exception());
    log::error(kTarget, "The command {} failed: {}", log_pipeline::outside_text(command),
               log_pipeline::outside_text(what));
    resolver.reject(fmt::format("Command {} failed: {}", command, what));
    return;
  }
  // Reached with false for an unknown plugin, an absent application handler, or a handler that
  // declined the call.
  if (!handled) resolver.reject(command_not_found_text(command));
}

// True means the call was answered, even by a rejection; false is kept for an unknown command,
// which route then rejects.
bool AppCore::route_event_command(std::string_view command, Invoke& invoke) {
  auto args = invoke.args(command);
  auto reject = [&](const ArgError& error) { invoke.resolver.reject(error.display()); };
  // Rejects the call itself when the name is missing or invalid, so callers just return true on
  // nullopt.
  auto event_name = [&]() -> std::optional<std::string> {
    auto name = args.string("event", kExpectString);
    if (!name) {
      reject(name.error());
      return std::nullopt;
    }
    if (!is_valid_event_name(*name)) {
      invoke.resolver.reject(
          ShellError{ShellError::Kind::kInvalidEventName, std::string(*name)}.display());
      return std::nullopt;
    }
    return std::string(*name);
  };

  if (command == "listen") {
    auto name = event_name();
    if (!name) return true;
    // The label comes from the native side, not from the arguments, so a page can only register
    // listeners for its own webview.
    invoke.resolver.resolve(events_.listen_page(invoke.webview_label, *name));
    return true;
  }
  if (command == "unlisten") {
    auto name = event_name();
    if (!name) return true;
    auto id = args.value("eventId");
    if (!id) {
      reject(id.error());
      return true;
    }
    // The JSON library stores parsed non-negative integers as unsigned, so 7 passes while -1, 7.5
    // and "7" are rejected.
    if (!id->get().is_number_unsigned()) {
      reject(args.invalid_type("eventId", id->get(), "u32"));
      return true;
    }
    // The result is ignored: removing an id that is already gone still resolves with null.
    events_.unlisten_page(invoke.webview_label, id->get().get<EventId>());
    invoke.resolver.resolve(nullptr);
    return true;
  }
  if (command == "emit" || command == "emit_to") {
    std::optional<std::string> target;
    if (command == "emit_to") {
      auto label = args.string("target", kExpectString);
      if (!label) {
        reject(label.error());
        return true;
      }
      target = std::string(*label);
    }
    auto name = event_name();
    if (!name) return true;
    auto payload = args.optional_value("payload");
    if (!payload) {
      reject(payload.error());
      return true;
    }
    // The outer level of `payload` is the read error handled above, the inner one absence, which
    // is sent as null.
    auto emitted = emit(*name, *payload ? **payload : nlohmann::json(nullptr),
                        target ? std::optional<std::string_view>(*target) : std::nullopt);
    if (!emitted) {
      invoke.resolver.reject(emitted.error().display());
    } else {
      invoke.resolver.resolve(nullptr);
    }
    return true;
  }
  return false;
}

}  // namespace murmurscope::shell::detail

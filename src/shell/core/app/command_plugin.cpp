/*
 * Dispatches a page command to the handler stored under its exact name, and supplies the stock
 * refusals and rejection texts.
 */
#include "shell/core/app/command_plugin.h"

#include <fmt/format.h>

namespace murmurscope::shell {

bool CommandPlugin::invoke(std::string_view command, Invoke& invoke) {
  auto found = handlers_.find(command);
  if (found == handlers_.end()) return false;
  // The arguments keep a view of `command`, so a handler that finishes later must copy what it
  // needs. The true below means a handler took the call, even if it rejected it.
  auto args = invoke.args(command);
  found->second(invoke, args);
  return true;
}

void CommandPlugin::add(std::string command, Handler handler) {
  // Adding a name again replaces its handler, so an add() after refuse() lifts the refusal.
  handlers_[std::move(command)] = std::move(handler);
}

void CommandPlugin::refuse(std::initializer_list<std::string_view> commands,
                           const std::string& text) {
  for (auto command : commands) {
    add(std::string(command),
        [text](Invoke& invoke, const CommandArgs&) { invoke.resolver.reject(text); });
  }
}

std::string unavailable_text(std::string_view what) {
  return fmt::format("{} is not available on this platform", what);
}

std::string not_available_yet_text(std::string_view what) {
  return fmt::format("{} is not available yet", what);
}

void reject(const Invoke& invoke, const ArgError& error) {
  invoke.resolver.reject(error.display());
}

}  // namespace murmurscope::shell

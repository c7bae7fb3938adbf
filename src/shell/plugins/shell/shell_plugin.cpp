/*
 * Refuses the commands that run or steer programs and lets "open" through for a few address forms.
 * The handler checks the argument types, then the "with" argument, then opens_address, and only an
 * address that passes all three reaches the backend's opener.
 */
#include "shell/plugins/shell/shell_plugin.h"

#include <fmt/format.h>

#include "shell/core/authority/url.h"
#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::shell {

bool opens_address(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return false;
  const auto& scheme = url->scheme;
  if (scheme == "mailto" || scheme == "tel") return !url->has_authority;
  return (scheme == "http" || scheme == "https") && url->has_authority && !url->host.empty();
}

ShellPlugin::ShellPlugin() : CommandPlugin(std::string(kPluginName)) {
  refuse({"execute", "spawn", "kill", "stdin_write"}, "running programs is not allowed");
  add("open", [](Invoke& invoke, const CommandArgs& args) {
    auto address = args.string("path", kExpectString);
    if (!address) return reject(invoke, address.error());
    auto with = args.optional_value("with");
    if (!with) return reject(invoke, with.error());
    if (*with != nullptr)
      return invoke.resolver.reject("opening with a chosen program is not allowed");
    if (!opens_address(*address)) {
      return invoke.resolver.reject(
          fmt::format("Not allowed to open {}: only http(s), mailto and tel addresses", *address));
    }
    if (auto opened = invoke.app.opener().open_url(*address); !opened) {
      invoke.resolver.reject(opened.error());
    } else {
      invoke.resolver.resolve(nullptr);
    }
  });
}

}  // namespace murmurscope::shell::plugins::shell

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

bool ShellPlugin::invoke(std::string_view command, Invoke& invoke) {
  if (command == "execute" || command == "spawn" || command == "kill" || command == "stdin_write") {
    invoke.resolver.reject("running programs is not allowed");
    return true;
  }
  if (command != "open") return false;
  auto args = invoke.args(command);
  auto address = args.string("path", kExpectString);
  if (!address) {
    reject(invoke, address.error());
    return true;
  }
  auto with = args.optional_value("with");
  if (!with) {
    reject(invoke, with.error());
    return true;
  }
  if (*with != nullptr) {
    invoke.resolver.reject("opening with a chosen program is not allowed");
    return true;
  }
  if (!opens_address(*address)) {
    invoke.resolver.reject(
        fmt::format("Not allowed to open {}: only http(s), mailto and tel addresses", *address));
    return true;
  }
  if (auto opened = invoke.app.opener().open_url(*address); !opened) {
    invoke.resolver.reject(opened.error());
  } else {
    invoke.resolver.resolve(nullptr);
  }
  return true;
}

}  // namespace murmurscope::shell::plugins::shell

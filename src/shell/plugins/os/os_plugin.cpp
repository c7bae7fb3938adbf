#include "shell/plugins/os/os_plugin.h"

#include <fmt/format.h>

namespace murmurscope::shell::plugins::os {

std::string OsPlugin::page_script() const {
  // The JSON text is a valid JavaScript expression; "</" cannot end a script element here since
  // the script is injected, not embedded in HTML.
  std::string value = info_.to_json().dump(-1, ' ', true);
  return fmt::format(R"js((function () {{
  "use strict";
  var info = Object.freeze({0});
  if (!Object.prototype.hasOwnProperty.call(window, "{1}")) {{
    Object.defineProperty(window, "{1}", {{ value: info, writable: false, configurable: false, enumerable: false }});
  }}
  var bridge = window.__MURMURSCOPE_BRIDGE__;
  if (bridge && Object.isExtensible(bridge) && !Object.prototype.hasOwnProperty.call(bridge, "os")) {{
    Object.defineProperty(bridge, "os", {{ value: window.{1}, writable: false, configurable: false, enumerable: true }});
  }}
}})();
)js",
                     value, kPageGlobal);
}

}  // namespace murmurscope::shell::plugins::os

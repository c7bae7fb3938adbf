#include "shell/plugins/opener/link_click_script.h"

namespace murmurscope::shell::plugins::opener {

// Listens on the window in the bubbling phase, so the page's own handlers decide first and a
// click they cancelled is left alone. The first anchor on the composed path decides, also when
// it sits in a shadow tree. The call is not awaited; a refusal only ends up in the console.
std::string_view link_click_script() {
  return R"js((function () {
  "use strict";
  if (window.__MURMURSCOPE_OPENER_LINKS__) return;
  Object.defineProperty(window, "__MURMURSCOPE_OPENER_LINKS__", { value: true });
  var schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.nodeType === 1 && typeof node.localName === "string" && node.localName === "a") {
        anchor = node;
        break;
      }
    }
    if (!anchor || !anchor.hasAttribute("href")) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try {
      url = new URL(anchor.href, window.location.href);
    } catch (error) {
      return;
    }
    if (url.origin === window.location.origin && url.origin !== "null") return;
    if (schemes.indexOf(url.protocol) < 0) return;
    var bridge = window.__MURMURSCOPE_BRIDGE__;
    if (!bridge || typeof bridge.invoke !== "function") return;
    event.preventDefault();
    var report = function (error) { console.warn("Could not open " + url.href + ": " + error); };
    try {
      var answer = bridge.invoke("plugin:opener|open_url", { url: url.href });
      if (answer && typeof answer.catch === "function") answer.catch(report);
    } catch (error) {
      report(error);
    }
  });
})();
)js";
}

}  // namespace murmurscope::shell::plugins::opener

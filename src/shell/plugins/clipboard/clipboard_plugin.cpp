/*
 * Answers pages' requests for the clipboard's image and refuses the other clipboard commands. The
 * reply is sent from a callback, which keeps its own copy of the resolver.
 */
#include "shell/plugins/clipboard/clipboard_plugin.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace murmurscope::shell::plugins::clipboard {

ClipboardPlugin::ClipboardPlugin() : CommandPlugin(std::string(kPluginName)) {
  refuse({"write_text", "read_text", "write_html", "clear", "write_image"},
         unavailable_text(kPluginName));
  add("read_image", [](Invoke& invoke, const CommandArgs& /*args*/) {
    invoke.app.read_clipboard_image([resolver = invoke.resolver](auto png) {
      // The result has three cases: an error rejects, an empty optional resolves to null, and
      // bytes resolve to an array.
      if (!png) {
        return resolver.reject(
            fmt::format("The clipboard's image could not be read: {}", png.error().display()));
      }
      if (!*png) return resolver.resolve(nullptr);
      nlohmann::json bytes = nlohmann::json::array();
      auto& array = bytes.get_ref<nlohmann::json::array_t&>();
      array.reserve((*png)->size());
      // Each byte becomes one JSON number, so a PNG's first bytes 0x89 0x50 arrive as [137, 80,
      // ...].
      for (std::uint8_t byte : **png) array.emplace_back(static_cast<std::uint64_t>(byte));
      resolver.resolve(bytes);
    });
  });
}

}  // namespace murmurscope::shell::plugins::clipboard

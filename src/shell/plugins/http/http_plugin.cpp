/*
 * Adds no working command: the four fetch commands are refused with a text that points pages to
 * their own fetch.
 */
#include "shell/plugins/http/http_plugin.h"

namespace murmurscope::shell::plugins::http {

HttpPlugin::HttpPlugin() : CommandPlugin(std::string(kPluginName)) {
  refuse({"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"},
         unavailable_text(kPluginName) + "; pages use their own fetch");
}

}  // namespace murmurscope::shell::plugins::http

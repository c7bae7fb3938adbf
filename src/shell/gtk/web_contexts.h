// The WebKit contexts of the application's web views. Every window shares one context whose
// website data (local storage, IndexedDB, cookies) lives in a persistent folder, so that all
// windows see the same storage and keep it across restarts. A window that asks for its own data
// folder, a proxy or no stored data (incognito) gets a context of its own. Each context serves
// the shell's scheme ("app", secure and CORS-enabled) from the embedded interface files.
// Main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/core/assets/asset_server.h"
#include "shell/core/window_config/window_config.h"

namespace murmurscope::shell::gtk {

class WebContexts {
 public:
  struct Options {
    std::shared_ptr<const EmbeddedFiles> assets;
    std::filesystem::path local_data_dir;    // relative data folders of windows resolve here
    std::filesystem::path website_data_dir;  // the shared context's data
    std::filesystem::path website_cache_dir;
  };

  explicit WebContexts(Options options);
  ~WebContexts();
  WebContexts(const WebContexts&) = delete;
  WebContexts& operator=(const WebContexts&) = delete;

  // A borrowed context (kept as long as this object lives).
  WebKitWebContext* context_for(const WindowConfig& config);

 private:
  WebKitWebContext* make_context(const std::optional<std::filesystem::path>& data_dir,
                                 bool ephemeral, const std::optional<std::string>& proxy_url);

  Options options_;
  std::map<std::string, WebKitWebContext*> contexts_;
};

}  // namespace murmurscope::shell::gtk

// The WebKit contexts of the application's web views. Every window shares one context whose
// website data (local storage, IndexedDB, cookies) lives in a persistent folder, so that all
// windows see the same storage and keep it across restarts. A window that asks for its own data
// folder, a proxy or no stored data (incognito) gets a context of its own. Each context serves
// the shell's scheme ("app", secure and CORS-enabled) from the embedded interface files.
// The views of one context share one web process: each new view is related to a live one.
// Main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/core/assets/asset_server.h"
#include "shell/core/window_config/window_config.h"

namespace murmurscope::shell::gtk {

class WebContexts {
 public:
  struct Options {
    std::shared_ptr<const EmbeddedFiles> assets;
    PageValues pages;                        // added to every page served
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

  // A new (floating) web view in the window's context, in the web process of the context's
  // other views when one is alive.
  WebKitWebView* new_view(const WindowConfig& config, WebKitUserContentManager* content,
                          WebKitSettings* settings);

 private:
  static void forget_view(GtkWidget* view, gpointer contexts);

  WebKitWebContext* make_context(const std::optional<std::filesystem::path>& data_dir,
                                 bool ephemeral, const std::optional<std::string>& proxy_url);

  Options options_;
  std::map<std::string, WebKitWebContext*> contexts_;
  std::map<WebKitWebContext*, std::vector<WebKitWebView*>> views_;  // live, in creation order
};

}  // namespace murmurscope::shell::gtk

// The part of the GTK backend that its windows and tray icons share with it (backend use only).
// Everything here is main-thread state except `queue`, which any thread may post to, and the
// icon files, which the end of the process removes from whichever thread ends it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/core/app/backend_host.h"
#include "shell/core/app/native_menu.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/web_contexts.h"

namespace murmurscope::shell::gtk {

class GtkNativeWindow;

struct BackendCore {
  BackendHost* host = nullptr;
  std::shared_ptr<MainQueue> queue;
  std::thread::id main_thread;
  std::unique_ptr<WebContexts> contexts;
  nlohmann::json os_info;
  std::string identifier;
  std::string product_name;  // the tray item's title and accessible description
  std::string tray_open_label;
  // Live windows by label, for parents and dialogs; entries go when the toolkit destroys them.
  std::map<std::string, GtkWidget*, std::less<>> windows;
  // The application's menu, shown as the menu bar of the window the shell named while that window
  // has none of its own.
  std::optional<NativeMenu> app_menu;
  MenuActivation app_menu_activation;
  std::string app_menu_window;

  // The tray images written and not yet removed.
  std::mutex icon_files_mutex;
  std::set<std::string> icon_files;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
};

}  // namespace murmurscope::shell::gtk

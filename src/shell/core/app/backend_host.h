// The shell as a backend sees it: the one way a backend calls back into the shell. Every call
// happens on the main thread.
#pragma once

#include <optional>
#include <string_view>

#include "shell/core/app/native_tray.h"
#include "shell/core/app/page_message.h"

namespace murmurscope::shell {

class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // A page starts loading `url` in a webview. The bridge (secret and scripts) for pages of the
  // shell's own scheme; nothing for every other page, which must get no bridge at all.
  virtual std::optional<PageBridge> on_page_load(std::string_view webview_label,
                                                 std::string_view url) = 0;
  virtual void on_page_message(PageMessage message) = 0;
  // The user asked to close the window. True: destroy it now; false: a page decides.
  virtual bool on_close_requested(std::string_view window_label) = 0;
  virtual void on_window_destroyed(std::string_view window_label) = 0;
  virtual void on_window_focus_changed(std::string_view window_label, bool focused) = 0;
  virtual void on_tray_event(const TrayEvent& event) = 0;
};

}  // namespace murmurscope::shell

// The application's event listeners: native ones (called synchronously by emit, on the emitting
// thread) and the page-side ones of each webview. Thread-safe; the lock is never held while a
// listener runs, so a listener may listen, unlisten or emit itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/app/app_handle.h"
#include "shell/core/app/page_message.h"

namespace murmurscope::shell {

class EventBus {
 public:
  EventId listen(std::string name, EventListener listener);
  EventId listen_page(std::string webview_label, std::string name);
  // Removes a native or page listener; false when `id` was not there.
  bool unlisten(EventId id);
  // Removes a page listener only if it belongs to `webview_label`.
  bool unlisten_page(std::string_view webview_label, EventId id);
  void forget_webview(std::string_view webview_label);
  bool has_page_listener(std::string_view webview_label, std::string_view name);
  // Drops every listener and takes no new native one (the application's end).
  void clear();

  // Runs the native listeners of `name` and returns, per webview, what its pages should get.
  // `target` limits the pages to those of one label.
  std::vector<std::pair<std::string, PageEvent>> emit(std::string_view name,
                                                      const std::string& payload,
                                                      std::optional<std::string_view> target);

 private:
  struct NativeListener {
    EventId id;
    std::string name;
    std::shared_ptr<EventListener> listener;
  };
  struct PageListener {
    EventId id;
    std::string webview;
    std::string name;
  };

  std::mutex mutex_;
  EventId next_id_ = 1;
  std::vector<NativeListener> native_;
  std::vector<PageListener> pages_;
  bool closed_ = false;  // cleared at the application's end: no new native listener
};

}  // namespace murmurscope::shell

// What passes between a backend's webviews and the shell: the bridge a page of the shell's own
// scheme gets when it loads, one call from a page, and one event for a page's listeners. Plain
// data; any thread (a message's `reply` is called on the main thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/core/app/resolver.h"

namespace murmurscope::shell {

// What the shell hands a page of its own scheme when it loads: the per-load secret that the
// bridge script sends with every call, and the plugins' page scripts to run at document start.
struct PageBridge {
  std::string secret;
  std::vector<std::string> scripts;
};

// One call from a page, as the backend received it. `window_label` and `webview_label` come
// from the backend's own knowledge of the sending webview, never from the page.
struct PageMessage {
  std::string window_label;
  std::string webview_label;
  std::string page_url;  // the webview's current address, as the toolkit reports it
  std::string secret;    // what the page's bridge sent; empty when it sent none
  std::string command;
  InvokePayload payload;
  std::function<void(const Reply&)> reply;  // called once, on the main thread
};

// An event for the page-side listeners `listener_ids` of one webview.
struct PageEvent {
  std::string name;
  std::string payload;  // JSON text
  std::vector<std::uint32_t> listener_ids;
  bool operator==(const PageEvent&) const = default;
};

}  // namespace murmurscope::shell

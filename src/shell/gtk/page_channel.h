// The wire form of the bridge between a page and the GTK backend: the call text a page posts,
// the reply text it gets back, and the script that hands an event to the page's listeners.
// Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/core/app/page_message.h"

namespace murmurscope::shell::gtk {

struct PageCall {
  std::string secret;
  std::string command;
  InvokePayload payload;
};

// Reads {"secret": text, "cmd": text, "payload": any} or {"secret", "cmd", "bytes": base64}.
// A missing payload is an empty object; anything else malformed is an error.
std::expected<PageCall, std::string> parse_page_call(std::string_view text);

// {"ok": true|false, "value": <the reply's JSON>}.
std::string reply_text(const Reply& reply);

// A call of the page's dispatch function with the event's name, payload text and listener ids.
std::string dispatch_script(const PageEvent& event);

}  // namespace murmurscope::shell::gtk

// The "window" and "webview" page plugins: window operations on the caller's window or on any
// window named by "label", the window and monitor queries, and window creation from
// `WindowConfig` options ({"options": {...}}). Main thread.
#pragma once

#include <memory>

#include "shell/core/builtin/builtin_support.h"

namespace murmurscope::shell::builtin {

std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_webview_plugin();

// Creates a window from page options: `WindowConfig` keys, with a data folder only inside the
// application's own ("dataDirectory" relative, without ".."), and a parent that exists. Answers
// null once the window exists; a taken label is refused.
void create_window_from_page(Invoke& invoke, const CommandArgs& args);

}  // namespace murmurscope::shell::builtin

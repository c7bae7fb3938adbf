// The end-to-end tests' view of the windows: where an element of a window's page is on the
// screen, and what a window shows (its address, title and text), so that a test drives the real
// program with real X input (pointer and keys) as a user would.
//
// Off unless the variable MURMURSCOPE_TEST_HOOK names the path of a Unix socket; it then listens
// there and answers one JSON object per line:
//   {"op":"windows"}                     → {"windows":[{label, visible, x, y, width, height, url}]}
//   {"op":"find","window":W,"selector":S[,"text":T][,"exact":true]}
//                                        → {found, count, x, y (the centre, screen pixels), left,
//                                           top, width, height, disabled, text, value}
//   {"op":"page","window":W}             → {url, title, text}
//   {"op":"dialogs"}                     → {"dialogs":[{title, text, secondary_text,
//                                           buttons:[{label, x, y}]}]} (the shown message dialogs)
//   {"op":"menus"}                       → {"menus":[{x, y, width, height, over, items:[{label,
//                                           enabled, submenu, x, y}]}]} (the shown pop-up menus;
//                                           `over`: the label of the window it opened over)
// (an "id" of the request is echoed, a failure is {"error": text}).
//
// Why it is safe in the product: it is off unless the variable is set; it makes its socket
// itself (mode 0600), only inside a folder that no one but this user can enter, and never
// replaces an existing file; it reads the pages through a script world of its own, which the
// pages' scripts cannot see and which has no bridge to the program: it cannot call a command,
// emit an event or send a message. Whatever a test does to the program, it does with the X input
// that the user's own mouse and keyboard have.
//
// Main thread only (it lives in the GTK main loop).
#pragma once

#include <memory>
#include <string>

namespace murmurscope::shell::gtk {

struct BackendCore;

class GtkTestHook {
 public:
  static constexpr const char* kVariable = "MURMURSCOPE_TEST_HOOK";

  // The hook when the variable is set and its socket could be made; nothing otherwise (a refused
  // path is logged).
  static std::unique_ptr<GtkTestHook> start_if_asked(std::shared_ptr<BackendCore> core);
  ~GtkTestHook();
  GtkTestHook(const GtkTestHook&) = delete;
  GtkTestHook& operator=(const GtkTestHook&) = delete;

  struct State;

 private:
  explicit GtkTestHook(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace murmurscope::shell::gtk

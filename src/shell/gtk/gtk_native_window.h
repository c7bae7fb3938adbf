// A GtkWindow holding one WebKitWebView, made from a WindowConfig. The web view has a content
// manager of its own, through which the page bridge (gtk_page_bridge.h) takes the page's calls;
// events go out by evaluating the page's dispatch function, in delivery order. The menu bar and
// pop-up menus are in gtk_window_menus.h.
//
// Main thread only, except the destructor: dropping the last reference elsewhere posts the
// window's end to the main thread. A window dropped by the shell goes away without reporting
// back; one the user closes is reported through BackendHost.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/app/native_window.h"
#include "shell/gtk/backend_core.h"

namespace murmurscope::shell::gtk {

class GtkNativeWindow : public NativeWindow {
 public:
  static ShellResult<std::shared_ptr<GtkNativeWindow>> create(std::shared_ptr<BackendCore> core,
                                                              const WindowConfig& config,
                                                              const std::string& page_url);
  ~GtkNativeWindow() override;

  ShellResult<> show() override;
  ShellResult<> hide() override;
  ShellResult<> set_focus() override;
  ShellResult<bool> is_visible() override;
  ShellResult<bool> is_focused() override;
  ShellResult<std::string> url() override;
  ShellResult<> set_position(const Position& position) override;
  ShellResult<> set_size(const Size& size) override;
  ShellResult<PhysicalPosition> inner_position() override;
  ShellResult<PhysicalPosition> outer_position() override;
  ShellResult<PhysicalSize> inner_size() override;
  ShellResult<PhysicalSize> outer_size() override;
  ShellResult<double> scale_factor() override;
  ShellResult<std::optional<Monitor>> current_monitor() override;
  ShellResult<> start_dragging() override;
  ShellResult<> destroy() override;
  void deliver_event(const PageEvent& event) override;

  ShellResult<> set_flag(WindowFlag flag, bool on) override;
  ShellResult<bool> flag(WindowFlag flag) override;
  ShellResult<> set_size_constraints(const SizeConstraints& constraints) override;
  ShellResult<std::string> title() override;
  ShellResult<std::optional<Theme>> theme() override;
  ShellResult<> run_editing_command(EditingCommand command) override;
  // A menu bar above the page; the application's menu shows there on the main window while the
  // window has no menu of its own.
  ShellResult<> set_menu(std::optional<NativeMenu> menu, MenuActivation on_activate) override;
  ShellResult<> popup_menu(const NativeMenu& menu, std::optional<Position> at,
                           MenuActivation on_activate, std::function<void()> on_closed) override;

  const std::string& label() const;
  // The toolkit's objects; nullptr once the window is destroyed.
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;
  GtkMenuBar* menu_bar() const;  // nullptr when the window shows none

  struct State;

 private:
  explicit GtkNativeWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ShellResult<GtkWindow*> alive() const;
  // Runs `body` (a GtkWindow* to a ShellResult) while the window exists; once it is destroyed,
  // every call answers "window not found".
  template <typename Body>
  std::invoke_result_t<Body, GtkWindow*> with_window(Body&& body) const;

  std::shared_ptr<State> state_;
};

}  // namespace murmurscope::shell::gtk

// The tray icon on libayatana-appindicator (a StatusNotifier item). Such an icon reports no
// left click and no place on screen: a click opens its menu. So the menu always starts with an
// item of our own ("Open <product>") whose choice is delivered as a left click released
// (kClick, kLeft, kUp), and the middle click (the indicator's secondary activation) chooses that
// item too; rect() answers that the place is unknown. While the application has a menu (its menu
// bar, which shows in no window most of the time on Linux), its About item follows the first one,
// so that it is always one click away. Icon images are written as PNG files into
// the user's private runtime folder, since the indicator takes file names.
//
// Main thread only, except the destructor (which posts the icon's removal to the main thread).
#pragma once

#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "shell/gtk/backend_core.h"
#include "shell/gtk/gtk_menu.h"

namespace murmurscope::shell::gtk {

inline constexpr std::string_view kTrayOpenItemId = "murmurscope-tray-open";
inline constexpr std::string_view kTrayAboutItemId = "murmurscope-tray-about";

// Removes the images that the trays wrote and that are still on disk, logging each one that
// cannot go: the process is ending, and nothing else would. Any thread.
void remove_tray_icon_files(BackendCore& core);

class GtkTray : public NativeTray {
 public:
  static ShellResult<std::shared_ptr<GtkTray>> create(std::shared_ptr<BackendCore> core,
                                                      const NativeTrayConfig& config);
  ~GtkTray() override;

  ShellResult<std::optional<Rect>> rect() override;
  ShellResult<> set_icon(std::optional<Image> icon) override;
  ShellResult<> set_tooltip(std::optional<std::string> tooltip) override;
  ShellResult<> set_visible(bool visible) override;
  void remove() override;

  // The given items are shown below the tray's own first item.
  ShellResult<> set_menu(std::optional<NativeMenu> menu, MenuActivation on_activate) override;

  // Shows the menu again, after the application's menu changed.
  void refresh_menu();

  // The menu as shown now, and the PNG the indicator shows (empty without an icon).
  GtkMenu* gtk_menu() const;
  std::string icon_file() const;

  struct State;

 private:
  explicit GtkTray(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace murmurscope::shell::gtk

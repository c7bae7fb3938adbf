// Where menus are shown and what a choice does. Keeps the places a menu is attached to (tray
// icons, the application menu, window menu bars), hands each a fresh snapshot when an entry in
// it changes, shows pop-ups, and carries out choices: a check item flips, a predefined item does
// its job, and every other choice reaches the entry's own webview as kMenuEvent {id}. Main thread
// only; backends' choice callbacks may come from inside a toolkit signal and are posted first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app/app_handle.h"
#include "shell/core/app/window.h"
#include "shell/core/builtin/menu_model.h"

namespace murmurscope::shell::builtin {

// Sent to the webview that made the chosen entry; payload {"id": the entry's id}.
inline constexpr std::string_view kMenuEvent = "shell://menu-event";

class MenuService : public std::enable_shared_from_this<MenuService> {
 public:
  std::shared_ptr<MenuEntry> create(MenuKind kind, std::string owner_webview);

  // Attaches `menu` (null: detaches) and answers the menu that was there before.
  ShellResult<std::shared_ptr<MenuEntry>> set_tray_menu(const AppHandle& app,
                                                        const std::shared_ptr<Tray>& tray,
                                                        std::shared_ptr<MenuEntry> menu);
  ShellResult<std::shared_ptr<MenuEntry>> set_app_menu(const AppHandle& app,
                                                       std::shared_ptr<MenuEntry> menu);
  ShellResult<std::shared_ptr<MenuEntry>> set_window_menu(const AppHandle& app,
                                                          const std::shared_ptr<Window>& window,
                                                          std::shared_ptr<MenuEntry> menu);
  void forget_tray(std::string_view tray_id);

  // Re-sends every attached menu that reaches `entry`.
  void changed(const AppHandle& app, const MenuEntry& entry);

  // Shows `menu` over `window`; `closed` runs once the menu has closed (after the choice was
  // carried out).
  ShellResult<> popup(const AppHandle& app, const std::shared_ptr<Window>& window,
                      const MenuEntry& menu, std::optional<Position> at,
                      std::function<void()> closed);

  // Carries out the choice of the entry `token`; `window_label` is the window the menu belongs
  // to (none: the focused window, for the edit and window items).
  void activate(const AppHandle& app, std::uint64_t token, std::optional<std::string> window_label);

 private:
  enum class Place { kTray, kApp, kWindow };
  struct Attachment {
    Place place;
    std::string key;  // the tray id or the window label; empty for the application menu
    std::shared_ptr<MenuEntry> menu;
  };

  MenuActivation activation_for(const AppHandle& app, std::optional<std::string> window_label);
  ShellResult<> push(const AppHandle& app, const Attachment& attachment);
  ShellResult<std::shared_ptr<MenuEntry>> attach(const AppHandle& app, Place place, std::string key,
                                                 std::shared_ptr<MenuEntry> menu);
  void run_predefined(const AppHandle& app, const MenuEntry& entry,
                      const std::optional<std::string>& window_label);

  std::uint64_t next_token_ = 1;
  std::map<std::uint64_t, std::weak_ptr<MenuEntry>> by_token_;
  std::vector<Attachment> attachments_;
};

}  // namespace murmurscope::shell::builtin

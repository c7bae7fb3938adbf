/*
 * Turns menus into native snapshots and turns native choices back into actions. create() gives an
 * entry its token, activation_for() builds the callback that a native menu reports that token to,
 * and the callback posts to the main thread, where activate() finds the entry again through
 * by_token_. attachments_ records the menus that are set in a lasting place: attach() writes it
 * after a successful push(), and changed() walks it to send new snapshots. A pop-up is not
 * recorded there, so changed() does not reach one that is already open.
 */
#include "shell/core/builtin/menu_service.h"

#include <algorithm>

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "shell/core/app/context.h"
#include "shell/core/app/tray.h"
#include "shell/core/builtin/log_target.h"

namespace murmurscope::shell::builtin {
namespace {

// Tells a target that no longer exists from a push that merely failed. changed() drops the
// attachment in the first case and only logs in the second.
bool gone(const ShellError& error) {
  return error.kind == ShellError::Kind::kWindowNotFound ||
         error.kind == ShellError::Kind::kTrayNotFound;
}

// A nullopt is not a failure: it sends run_predefined() on to its own switch for the window and
// application items.
std::optional<EditingCommand> editing_command(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::kUndo:
      return EditingCommand::kUndo;
    case PredefinedKind::kRedo:
      return EditingCommand::kRedo;
    case PredefinedKind::kCut:
      return EditingCommand::kCut;
    case PredefinedKind::kCopy:
      return EditingCommand::kCopy;
    case PredefinedKind::kPaste:
      return EditingCommand::kPaste;
    case PredefinedKind::kSelectAll:
      return EditingCommand::kSelectAll;
    default:
      return std::nullopt;
  }
}

// An error from is_focused() counts as not focused, so one failing window does not end the search.
// The result is null when no window reports focus, and callers have to check for that.
std::shared_ptr<Window> focused_window(const AppHandle& app) {
  for (const auto& window : app.windows()) {
    if (auto focused = window->is_focused(); focused && *focused) return window;
  }
  return nullptr;
}

}  // namespace

// The service keeps only a weak pointer, so the returned shared_ptr and its copies are what keep
// the entry alive. Once they are gone, a late choice of the token finds nothing and is dropped by
// activate().
std::shared_ptr<MenuEntry> MenuService::create(MenuKind kind, std::string owner_webview) {
  // Forget entries that are gone, now and then, so the map stays as large as the live model.
  if (by_token_.size() >= 256 && by_token_.size() % 256 == 0) {
    // The sweep runs only when the size is an exact multiple of 256. If 100 of 256 entries have
    // expired, 156 remain and the next sweep waits until the map is back at 256; if none have, it
    // waits for 512.
    std::erase_if(by_token_, [](const auto& item) { return item.second.expired(); });
  }
  auto entry = std::make_shared<MenuEntry>(kind, next_token_++);
  entry->owner_webview = std::move(owner_webview);
  // The id is what the page receives in kMenuEvent, while the token is what the native side
  // reports. The first entry gets token 1 and so starts out as "item-1".
  entry->id = fmt::format("item-{}", entry->token);
  by_token_[entry->token] = entry;
  return entry;
}

// The callback is handed to the native menu, which may outlive the service or the app, so it holds
// weak references to both. weak_from_this() needs the service to be owned by a shared_ptr;
// otherwise the weak pointer is empty and choices do nothing.
MenuActivation MenuService::activation_for(const AppHandle& app,
                                           std::optional<std::string> window_label) {
  std::weak_ptr<MenuService> weak_service = weak_from_this();
  WeakAppHandle weak_app = app.downgrade();
  return [weak_service, weak_app, window_label](std::uint64_t token) {
    AppHandle running = weak_app.upgrade();
    if (!running.valid()) return;
    // Posted: the toolkit may be inside the menu's own signal, and the menu may be rebuilt.
    (void)running.run_on_main([weak_service, weak_app, window_label, token] {
      // Both are locked again because either may go away between the post and its run; the check
      // above covers only the moment of the choice.
      auto service = weak_service.lock();
      AppHandle live = weak_app.upgrade();
      if (service && live.valid()) service->activate(live, token, window_label);
    });
  };
}

// Sends one attachment to its native target and leaves attachments_ untouched. A null menu goes
// out as an empty optional, which is how attach() detaches. Only a window's menu passes a label
// on, so a predefined item chosen from a tray or the application menu acts on the focused window
// instead.
ShellResult<> MenuService::push(const AppHandle& app, const Attachment& attachment) {
  std::optional<NativeMenu> native;
  if (attachment.menu) native = snapshot(*attachment.menu);
  switch (attachment.place) {
    case Place::kTray: {
      auto tray = app.tray_by_id(attachment.key);
      if (!tray)
        return std::unexpected(ShellError{ShellError::Kind::kTrayNotFound, attachment.key});
      return tray->set_menu(std::move(native), activation_for(app, std::nullopt));
    }
    case Place::kApp:
      return app.set_app_menu(std::move(native), activation_for(app, std::nullopt));
    case Place::kWindow: {
      auto window = app.get_window(attachment.key);
      if (!window)
        return std::unexpected(ShellError{ShellError::Kind::kWindowNotFound, attachment.key});
      return window->set_menu(std::move(native), activation_for(app, attachment.key));
    }
  }
  return {};
}

// Pushes first and records afterwards, so a failed push leaves the earlier record in place. The
// old record is erased before the new one is added, which keeps at most one per place and key. A
// null menu is not recorded, so the menus in attachments_ are non-null, and changed() relies on
// that. push() must not alter attachments_, since `existing` points into it.
ShellResult<std::shared_ptr<MenuEntry>> MenuService::attach(const AppHandle& app, Place place,
                                                            std::string key,
                                                            std::shared_ptr<MenuEntry> menu) {
  auto existing = std::find_if(attachments_.begin(), attachments_.end(), [&](const Attachment& a) {
    return a.place == place && a.key == key;
  });
  std::shared_ptr<MenuEntry> previous = existing == attachments_.end() ? nullptr : existing->menu;
  Attachment attachment{place, std::move(key), std::move(menu)};
  if (auto pushed = push(app, attachment); !pushed) return std::unexpected(pushed.error());
  if (existing != attachments_.end()) attachments_.erase(existing);
  if (attachment.menu) attachments_.push_back(std::move(attachment));
  return previous;
}

ShellResult<std::shared_ptr<MenuEntry>> MenuService::set_tray_menu(
    const AppHandle& app, const std::shared_ptr<Tray>& tray, std::shared_ptr<MenuEntry> menu) {
  return attach(app, Place::kTray, tray->id(), std::move(menu));
}

ShellResult<std::shared_ptr<MenuEntry>> MenuService::set_app_menu(const AppHandle& app,
                                                                  std::shared_ptr<MenuEntry> menu) {
  // The key can stay empty because the place alone identifies this attachment.
  return attach(app, Place::kApp, {}, std::move(menu));
}

ShellResult<std::shared_ptr<MenuEntry>> MenuService::set_window_menu(
    const AppHandle& app, const std::shared_ptr<Window>& window, std::shared_ptr<MenuEntry> menu) {
  return attach(app, Place::kWindow, window->label(), std::move(menu));
}

// Does not touch the native icon; it only drops the record and its hold on the menu. As push()
// looks trays up by id, a record left behind would send the old menu to a later icon that reuses
// the id.
void MenuService::forget_tray(std::string_view tray_id) {
  std::erase_if(attachments_,
                [&](const Attachment& a) { return a.place == Place::kTray && a.key == tray_id; });
}

// Each place gets a whole new snapshot, not just the entry that changed. A menu attached both to
// the application and to one window is therefore pushed twice, and a failure at one place does not
// keep the others from being updated.
void MenuService::changed(const AppHandle& app, const MenuEntry& entry) {
  // A copy: pushing may drop attachments whose window or icon has gone.
  auto attachments = attachments_;
  for (const auto& attachment : attachments) {
    if (!attachment.menu->reaches(entry)) continue;
    auto pushed = push(app, attachment);
    if (pushed) continue;
    if (gone(pushed.error())) {
      // Matched by place and key, because the loop runs over the copy and has no iterator into
      // attachments_.
      std::erase_if(attachments_, [&](const Attachment& a) {
        return a.place == attachment.place && a.key == attachment.key;
      });
    } else {
      log::warn(kTarget, "Failed to update a menu: {}", pushed.error().display());
    }
  }
}

// The label of `window` goes with the choice, so predefined items act on this window even if the
// focus has moved meanwhile. `closed` may be empty, and it is not run if the app has gone by the
// time the menu closes.
ShellResult<> MenuService::popup(const AppHandle& app, const std::shared_ptr<Window>& window,
                                 const MenuEntry& menu, std::optional<Position> at,
                                 std::function<void()> closed) {
  WeakAppHandle weak_app = app.downgrade();
  auto on_closed = [weak_app, closed = std::move(closed)] {
    AppHandle running = weak_app.upgrade();
    if (!running.valid() || !closed) return;
    // Behind the posted choice, so the page hears of the choice before the close.
    (void)running.run_on_main(closed);
  };
  return window->popup_menu(snapshot(menu), at, activation_for(app, window->label()),
                            std::move(on_closed));
}

// A native menu can be older than the model, so an unknown or expired token is ignored without a
// log line, and `enabled` is read from the live entry. Predefined items return early and send no
// event to the page.
void MenuService::activate(const AppHandle& app, std::uint64_t token,
                           std::optional<std::string> window_label) {
  auto found = by_token_.find(token);
  if (found == by_token_.end()) return;
  auto entry = found->second.lock();
  if (!entry) return;
  switch (entry->kind) {
    case MenuKind::kMenu:
    case MenuKind::kSubmenu:
      return;  // not choosable
    case MenuKind::kPredefined:
      run_predefined(app, *entry, window_label);
      return;
    case MenuKind::kCheck:
      if (!entry->enabled) return;
      // The flip has to come before changed(), whose snapshots are taken from the entry, and
      // before the event, so that a page reacting to it finds the new state.
      entry->checked = !entry->checked;
      changed(app, *entry);
      break;
    case MenuKind::kMenuItem:
    case MenuKind::kIcon:
      if (!entry->enabled) return;
      break;
  }
  // Goes to the webview that owns the entry, which need not be the one in the window where the
  // choice was made. If the report fails, a flipped check item stays flipped.
  if (auto emitted =
          app.emit_to(entry->owner_webview, kMenuEvent, nlohmann::json{{"id", entry->id}});
      !emitted) {
    log::warn(kTarget, "Failed to report the menu choice {}: {}", entry->id,
              emitted.error().display());
  }
}

// A label whose window has gone gives a null window; there is no fallback to the focused one.
// Items that need a window then do nothing, while quit and about still work. `done` starts as
// success, so a skipped action logs nothing.
void MenuService::run_predefined(const AppHandle& app, const MenuEntry& entry,
                                 const std::optional<std::string>& window_label) {
  std::shared_ptr<Window> window =
      window_label ? app.get_window(*window_label) : focused_window(app);
  ShellResult<> done;
  if (auto command = editing_command(entry.predefined)) {
    if (!window) return;
    done = window->run_editing_command(*command);
  } else {
    switch (entry.predefined) {
      case PredefinedKind::kMinimize:
        if (window) done = window->set_flag(WindowFlag::kMinimized, true);
        break;
      case PredefinedKind::kMaximize:
      case PredefinedKind::kFullscreen: {
        if (!window) break;
        WindowFlag flag = entry.predefined == PredefinedKind::kMaximize ? WindowFlag::kMaximized
                                                                        : WindowFlag::kFullscreen;
        // These two items toggle: with the flag already on, set_flag() gets false and the window
        // goes back. Minimize above only sets its flag. A failure to read the flag is carried into
        // `done` and logged below.
        auto on = window->flag(flag);
        done = on ? window->set_flag(flag, !*on) : ShellResult<>(std::unexpected(on.error()));
        break;
      }
      case PredefinedKind::kCloseWindow:
        if (window) done = window->close();
        break;
      case PredefinedKind::kQuit:
        app.request_exit(0);
        break;
      case PredefinedKind::kAbout: {
        const AboutMetadata& about = entry.about;
        std::string name = about.name.value_or(app.context().product_name);
        std::string text = name;
        // A version missing from the metadata falls back to the app's own, but one given as an
        // empty string leaves the line out.
        if (auto version = about.version.value_or(app.context().version); !version.empty()) {
          text += fmt::format("\nVersion {}", version);
        }
        for (const auto* line : {&about.copyright, &about.comments, &about.website}) {
          if (*line) text += "\n" + **line;
        }
        MessageDialog dialog;
        dialog.title = predefined_default_text(PredefinedKind::kAbout, name);
        dialog.text = std::move(text);
        if (window) dialog.parent_window = window->label();
        app.message(dialog, [](bool) {});
        break;
      }
      default:
        break;  // separators and the macOS-only items do nothing here
    }
  }
  if (!done) log::warn(kTarget, "The menu item {} failed: {}", entry.id, done.error().display());
}

}  // namespace murmurscope::shell::builtin

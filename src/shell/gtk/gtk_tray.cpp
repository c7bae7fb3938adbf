/*
 * Keeps one status icon in step with the tooltip, image, visibility and menu asked for. Everything
 * lives in a State that outlives the tray object when its removal has to be posted. Setters record
 * the wish in the State before or after passing it to the indicator, so that renew_indicator() can
 * build an equal one later. Image paths are also kept in the core's set under a mutex, because the
 * end of the process may delete them from another thread.
 */
#include "shell/gtk/gtk_tray.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include "log_pipeline/log.h"
#include "shell/gtk/gtk_monitors.h"
#include "shell/gtk/image_file.h"
#include "shell/gtk/log_target.h"
#include "shell/gtk/tray_registration.h"
#include "shell/linux/private_folder.h"

namespace murmurscope::shell::gtk {
namespace {

void remove_file(const std::string& path) {
  // A file that is already gone sets no error here, so only real failures are logged.
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) log::warn(kTarget, "Failed to remove the tray image {}: {}", path, error.message());
}

void remove_icon_file(BackendCore& core, const std::string& path) {
  {
    // Erasing the path under the lock claims the file: of this and remove_tray_icon_files(),
    // whichever takes the path out deletes it. The disk work waits until the lock is released.
    std::lock_guard lock(core.icon_files_mutex);
    // Not there when the end of the process removed it first.
    if (core.icon_files.erase(path) == 0) return;
  }
  remove_file(path);
}

// The application menu's About item, anywhere in it.
const NativeMenuItem* find_about(const std::vector<NativeMenuItem>& items) {
  // Depth first: an item is tested before its submenu, and the first match wins. The result points
  // into `items`, so it is good only until that vector changes.
  for (const auto& item : items) {
    if (item.kind == NativeMenuItem::Kind::kPredefined &&
        item.predefined == PredefinedMenuItem::kAbout)
      return &item;
    if (const NativeMenuItem* inside = find_about(item.items)) return inside;
  }
  return nullptr;
}

}  // namespace

void remove_tray_icon_files(BackendCore& core) {
  std::set<std::string> files;
  {
    std::lock_guard lock(core.icon_files_mutex);
    // Taking the whole set at once leaves it empty, so a tray removed later finds its path missing
    // and leaves the file alone.
    files.swap(core.icon_files);
  }
  for (const auto& path : files) remove_file(path);
}

// The menu's signal handlers and the registration hold the plain address of this object, so it
// must stay in place until remove() has destroyed both.
struct GtkTray::State {
  std::shared_ptr<BackendCore> core;
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // our own reference
  std::optional<NativeMenu> extra;
  MenuActivation on_extra;
  std::string icon_file;
  unsigned icon_serial = 0;
  std::optional<std::string> tooltip;
  bool visible = true;
  // Set once and never taken back. From then on `indicator` is null, so the setters must test this
  // before touching it.
  bool removed = false;
  std::unique_ptr<TrayRegistration> registration;

  // What hosts show as the item's name and read out as its icon's description.
  std::string title() const { return tooltip.value_or(core->product_name); }

  // A new item in the place of one that never reached the tray host, showing what it showed.
  AppIndicator* renew_indicator() {
    // The Open item belongs to `menu`, which lives on past the old indicator, so the old one lets
    // go of it first.
    app_indicator_set_secondary_activate_target(indicator, nullptr);
    // The old item leaves the bus first: the new one takes the same object path.
    g_object_unref(indicator);
    indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator, title().c_str());
    // The PNG already on disk is used again; no file is written and the serial stays.
    app_indicator_set_icon_full(indicator, icon_file.c_str(),
                                icon_file.empty() ? "" : title().c_str());
    // Needs `indicator` to be the new one already, as the menu is handed to whatever that field
    // holds.
    rebuild_menu();
    app_indicator_set_status(indicator,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return indicator;
  }

  void open_chosen() {
    // A choice can still arrive when there is no host to tell; it is then dropped.
    if (removed || core->host == nullptr) return;
    TrayEvent event;
    event.kind = TrayEvent::Kind::kClick;
    event.id = id;
    event.button = MouseButton::kLeft;
    event.state = MouseButtonState::kUp;
    // With no known cursor the event keeps its default position.
    if (auto cursor = gdk_cursor_position()) event.position = *cursor;
    core->host->on_tray_event(event);
  }

  static void on_open(GtkMenuItem* /*item*/, gpointer data) {
    static_cast<State*>(data)->open_chosen();
  }

  static void on_about(GtkMenuItem* /*item*/, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->removed || !state->core->app_menu || !state->core->app_menu_activation) return;
    // About is looked up again at the time of the choice, since the application's menu may have
    // been replaced after this item was built.
    if (const NativeMenuItem* about = find_about(state->core->app_menu->items))
      state->core->app_menu_activation(about->token);
  }

  // Builds a complete new menu, moves the indicator over to it, and only then destroys the old
  // one, so the indicator is at no time left with a destroyed menu.
  void rebuild_menu() {
    GtkWidget* built = gtk_menu_new();
    // A new menu's reference is floating; sinking it makes it ours, to be dropped by the next
    // rebuild or by remove().
    g_object_ref_sink(built);
    // Made with a plain label, so a "_" in the text shows as it is; the About text below is read
    // for a mnemonic instead.
    GtkWidget* open = gtk_menu_item_new_with_label(core->tray_open_label.c_str());
    gtk_widget_set_name(open, kTrayOpenItemId.data());
    g_signal_connect(open, "activate", G_CALLBACK(&State::on_open), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(built), open);
    gtk_widget_show(open);
    if (const NativeMenuItem* about =
            core->app_menu ? find_about(core->app_menu->items) : nullptr) {
      GtkWidget* item = gtk_menu_item_new_with_mnemonic(
          about->text.empty() ? predefined_text(PredefinedMenuItem::kAbout) : about->text.c_str());
      gtk_widget_set_name(item, kTrayAboutItemId.data());
      g_signal_connect(item, "activate", G_CALLBACK(&State::on_about), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(built), item);
      gtk_widget_show(item);
    }
    // The separator comes only with items to follow it, so the menu does not end in a line.
    if (extra && !extra->items.empty()) {
      GtkWidget* line = gtk_separator_menu_item_new();
      gtk_menu_shell_append(GTK_MENU_SHELL(built), line);
      gtk_widget_show(line);
      fill_gtk_menu(GTK_MENU_SHELL(built), extra->items, on_extra, nullptr);
    }
    // The indicator looks at its old target when the menu changes: let go of it first.
    app_indicator_set_secondary_activate_target(indicator, nullptr);
    app_indicator_set_menu(indicator, GTK_MENU(built));
    app_indicator_set_secondary_activate_target(indicator, open);
    if (menu != nullptr) {
      // Destroying takes the menu apart and drops GTK's references; the unref then gives back our
      // own.
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    menu = built;
  }

  void drop_icon_file() {
    if (icon_file.empty()) return;
    remove_icon_file(*core, icon_file);
    icon_file.clear();
  }

  // A second call does nothing, so an explicit removal and the destructor can both come here.
  void remove() {
    if (removed) return;
    removed = true;
    // Goes first, because its callback would otherwise still be able to renew the indicator that
    // is released below.
    registration.reset();
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    app_indicator_set_secondary_activate_target(indicator, nullptr);
    g_object_unref(indicator);
    indicator = nullptr;
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
      menu = nullptr;
    }
    drop_icon_file();
  }
};

ShellResult<std::shared_ptr<GtkTray>> GtkTray::create(std::shared_ptr<BackendCore> core,
                                                      const NativeTrayConfig& config) {
  if (!core->on_main_thread())
    return std::unexpected(ShellError{ShellError::Kind::kNotOnMainThread, "create_tray"});
  auto state = std::make_shared<State>();
  state->core = std::move(core);
  state->id = config.id;
  state->indicator =
      app_indicator_new(config.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (state->indicator == nullptr)
    return std::unexpected(ShellError::backend("the tray icon cannot be made"));
  state->rebuild_menu();
  // The constructor is private, out of reach of std::make_shared.
  auto tray = std::shared_ptr<GtkTray>(new GtkTray(state));
  if (auto icon = tray->set_icon(config.icon); !icon) {
    // An unusable image leaves the icon without one; it is no reason to have no icon at all.
    log::warn(kTarget, "The tray icon {} has no image: {}", config.id, icon.error().display());
  }
  (void)tray->set_tooltip(config.tooltip);
  app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The callback takes a raw pointer because the state owns the registration: a shared one would
  // form a cycle and keep the state alive for good.
  state->registration =
      std::make_unique<TrayRegistration>(state->indicator, state->core->product_name,
                                         [raw = state.get()] { return raw->renew_indicator(); });
  return tray;
}

GtkTray::~GtkTray() {
  // The local reference keeps the state alive. Off the main thread the posted task takes a copy,
  // so the GTK objects are released there after this tray is gone.
  auto state = std::move(state_);
  if (!state || state->removed) return;
  if (state->core->on_main_thread()) {
    state->remove();
  } else {
    (void)state->core->queue->post([state] { state->remove(); });
  }
}

ShellResult<std::optional<Rect>> GtkTray::rect() { return std::optional<Rect>{}; }

// The new file is written and shown before the old one goes. If the folder or the write fails, the
// tray keeps its previous image.
ShellResult<> GtkTray::set_icon(std::optional<Image> icon) {
  if (state_->removed)
    return std::unexpected(ShellError{ShellError::Kind::kTrayNotFound, state_->id});
  if (!icon) {
    // The indicator lets go of the name before the file behind it is deleted.
    app_indicator_set_icon_full(state_->indicator, "", "");
    state_->drop_icon_file();
    return {};
  }
  auto folder = linux::private_runtime_folder(state_->core->identifier);
  if (!folder) return std::unexpected(ShellError::backend(folder.error()));
  // A new name for every image: the indicator's host caches images by name.
  auto path =
      *folder / fmt::format("tray-{}-{}-{}.png", getpid(), state_->id, ++state_->icon_serial);
  if (auto written = write_png(*icon, path); !written)
    return std::unexpected(ShellError::backend(written.error()));
  {
    std::lock_guard lock(state_->core->icon_files_mutex);
    state_->core->icon_files.insert(path.string());
  }
  app_indicator_set_icon_full(state_->indicator, path.c_str(), state_->title().c_str());
  // Must come before the assignment: it deletes whatever `icon_file` names, which would otherwise
  // be the new image.
  state_->drop_icon_file();
  state_->icon_file = path.string();
  return {};
}

ShellResult<> GtkTray::set_tooltip(std::optional<std::string> tooltip) {
  if (state_->removed)
    return std::unexpected(ShellError{ShellError::Kind::kTrayNotFound, state_->id});
  // No tooltip makes title() fall back to the product name, while an empty string counts as set
  // and gives an empty title.
  state_->tooltip = std::move(tooltip);
  // A StatusNotifier item has no tooltip of its own; hosts show the title instead, and without
  // one the item's id.
  app_indicator_set_title(state_->indicator, state_->title().c_str());
  if (!state_->icon_file.empty())
    app_indicator_set_icon_full(state_->indicator, state_->icon_file.c_str(),
                                state_->title().c_str());
  return {};
}

ShellResult<> GtkTray::set_visible(bool visible) {
  if (state_->removed)
    return std::unexpected(ShellError{ShellError::Kind::kTrayNotFound, state_->id});
  // Remembered so that a renewed indicator comes up shown or hidden as this one was.
  state_->visible = visible;
  app_indicator_set_status(state_->indicator,
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  return {};
}

void GtkTray::remove() { state_->remove(); }

ShellResult<> GtkTray::set_menu(std::optional<NativeMenu> menu, MenuActivation on_activate) {
  if (state_->removed)
    return std::unexpected(ShellError{ShellError::Kind::kTrayNotFound, state_->id});
  // Both are stored before the rebuild, which reads them. Without a menu the tray's own items
  // remain.
  state_->extra = std::move(menu);
  state_->on_extra = std::move(on_activate);
  state_->rebuild_menu();
  return {};
}

void GtkTray::refresh_menu() {
  // After removal there is no indicator to hand a menu to, so a late refresh is ignored.
  if (!state_->removed) state_->rebuild_menu();
}

GtkMenu* GtkTray::gtk_menu() const {
  // Borrowed: the next rebuild or remove() destroys this menu, so callers should not hold on to
  // it.
  return state_->menu != nullptr ? GTK_MENU(state_->menu) : nullptr;
}

std::string GtkTray::icon_file() const { return state_->icon_file; }

}  // namespace murmurscope::shell::gtk

// The "tray" page plugin: tray icons with their menus, and their events sent as kTrayEvent.
#include <array>

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "shell/core/builtin/builtin_plugins.h"
#include "shell/core/builtin/log_target.h"
#include "shell/core/builtin/plugin_factories.h"

namespace murmurscope::shell::builtin {
namespace {

using nlohmann::json;

// "rect" is present in every event and null when the place is unknown, while "button" and
// "buttonState" are left out where they do not apply. A double click carries a button but no
// state.
json tray_event_json(const TrayEvent& event) {
  // Indexed by the numeric value of the event's kind, as kButtons is by its button. The order has
  // to follow those enums, and a new enumerator needs a new text here, or the index runs past the
  // end.
  static constexpr std::array<std::string_view, 5> kTypes = {"Click", "DoubleClick", "Enter",
                                                             "Move", "Leave"};
  static constexpr std::array<std::string_view, 3> kButtons = {"Left", "Right", "Middle"};
  json out = {{"id", event.id},
              {"type", kTypes[static_cast<std::size_t>(event.kind)]},
              {"position", to_json(event.position)},
              {"rect", nullptr}};
  if (event.kind == TrayEvent::Kind::kClick || event.kind == TrayEvent::Kind::kDoubleClick) {
    out["button"] = kButtons[static_cast<std::size_t>(event.button)];
  }
  if (event.kind == TrayEvent::Kind::kClick)
    out["buttonState"] = event.state == MouseButtonState::kUp ? "Up" : "Down";
  if (event.rect) {
    out["rect"] = {{"position", to_json(to_physical(event.rect->position, 1.0))},
                   {"size", to_json(to_physical(event.rect->size, 1.0))}};
  }
  return out;
}

// Commands reach a tray in two ways: by its text id ("get_by_id", "remove_by_id"), or by a
// resource id that with_tray() checks first. "new" and "get_by_id" both get their resource id from
// rid_for(), so a page asking twice sees the same number while it stays open. The handlers capture
// `this`, so the plugin must outlive them.
class TrayPlugin : public CommandPlugin {
 public:
  explicit TrayPlugin(std::shared_ptr<BuiltinState> state)
      : CommandPlugin("tray"), state_(std::move(state)) {
    add("get_by_id", [this](Invoke& invoke, const CommandArgs& args) {
      auto id = args.string("id", kExpectString);
      if (!id) return reject(invoke, id.error());
      auto tray = invoke.app.tray_by_id(*id);
      // An unknown id is an ordinary answer here, null, and not a rejection as in the commands
      // that go through with_tray().
      if (!tray) return invoke.resolver.resolve(nullptr);
      invoke.resolver.resolve(rid_for(tray));
    });
    add("new", [this](Invoke& invoke, const CommandArgs& args) { create(invoke, args); });
    add("remove_by_id", [this](Invoke& invoke, const CommandArgs& args) {
      auto id = args.string("id", kExpectString);
      if (!id) return reject(invoke, id.error());
      auto removed = invoke.app.remove_tray(*id);
      // Only after a successful removal, so an icon that is still there keeps its menu updates.
      // The resource id is not closed here, so with_tray() has to ask the tray whether it was
      // removed.
      if (removed) state_->menus->forget_tray(*id);
      answer(invoke, removed);
    });
    add("set_menu", with_tray([this](Invoke& invoke, const CommandArgs& args,
                                     const std::shared_ptr<Tray>& tray) {
          // Stays null when no menu is given, and set_tray_menu() then detaches the present one.
          std::shared_ptr<MenuEntry> menu;
          auto given = args.optional_value("menu");
          if (!given) return reject(invoke, given.error());
          if (*given) {
            auto entry = read_entry_ref(*state_, args, "menu");
            if (!entry) return invoke.resolver.reject(entry.error());
            if (!(*entry)->holds_items()) {
              return invoke.resolver.reject(
                  fmt::format("a {} cannot be a tray menu", menu_kind_name((*entry)->kind)));
            }
            menu = *entry;
          }
          auto attached = state_->menus->set_tray_menu(invoke.app, tray, menu);
          // On success `attached` holds the menu that was there before; it is dropped, and the
          // page only hears that the call worked.
          answer(invoke,
                 attached ? ShellResult<>() : ShellResult<>(std::unexpected(attached.error())));
        }));
    auto set_icon = [this](Invoke& invoke, const CommandArgs& args,
                           const std::shared_ptr<Tray>& tray) {
      auto icon = read_image_ref(*state_, args, "icon");
      if (!icon) return invoke.resolver.reject(icon.error());
      answer(invoke, tray->set_icon(*icon));
    };
    add("set_icon", with_tray(set_icon));
    // Template icons are a macOS notion; the icon itself is still set.
    add("set_icon_with_as_template", with_tray(set_icon));
    add("set_icon_as_template", with_tray(ignore));
    add("set_title",
        with_tray([](Invoke& invoke, const CommandArgs&, const std::shared_ptr<Tray>&) {
          // Rejected, unlike the commands that go to ignore(), so the page learns that the title
          // was not set.
          std::string text = not_available_yet_text("The tray icon's title");
          log::info(kTarget, "{}", text);
          invoke.resolver.reject(text);
        }));
    // The icon's images go to the shell's own private folder, whatever a page names.
    add("set_temp_dir_path", with_tray(ignore));
    // This tray always opens its menu on a click; the wish is noted by nobody.
    add("set_show_menu_on_left_click", with_tray(ignore));
    add("set_tooltip",
        with_tray([](Invoke& invoke, const CommandArgs& args, const std::shared_ptr<Tray>& tray) {
          auto tooltip = args.optional_string("tooltip");
          if (!tooltip) return reject(invoke, tooltip.error());
          // A missing tooltip is passed on as nullopt, which keeps it distinct from an empty text.
          answer(invoke, tray->set_tooltip(*tooltip ? std::optional<std::string>(**tooltip)
                                                    : std::nullopt));
        }));
    add("set_visible",
        with_tray([](Invoke& invoke, const CommandArgs& args, const std::shared_ptr<Tray>& tray) {
          auto visible = args.boolean("visible");
          if (!visible) return reject(invoke, visible.error());
          answer(invoke, tray->set_visible(*visible));
        }));
  }

 private:
  using TrayHandler =
      std::function<void(Invoke&, const CommandArgs&, const std::shared_ptr<Tray>&)>;

  // Answers success without doing anything. It still runs behind with_tray(), so a bad or removed
  // tray is rejected even for these commands.
  static void ignore(Invoke& invoke, const CommandArgs&, const std::shared_ptr<Tray>&) {
    invoke.resolver.resolve(nullptr);
  }

  // Wraps a handler so that it runs only for an open resource id whose tray still exists. An id
  // that belongs to another kind of object, such as a menu, fails the cast in get_as() and gets
  // the same rejection as a closed one.
  Handler with_tray(TrayHandler handler) {
    return [this, handler](Invoke& invoke, const CommandArgs& args) {
      auto rid = read_rid(args);
      if (!rid) return reject(invoke, rid.error());
      auto resource = state_->resources.get_as<TrayResource>(*rid);
      if (!resource)
        return invoke.resolver.reject(fmt::format("resource {} is not an open tray icon", *rid));
      if (resource->tray->removed())
        return reject(invoke, ShellError{ShellError::Kind::kTrayNotFound, resource->tray->id()});
      handler(invoke, args, resource->tray);
    };
  }

  ResourceId rid_for(const std::shared_ptr<Tray>& tray) {
    if (auto found = state_->tray_ids.find(tray->id()); found != state_->tray_ids.end()) {
      auto open = state_->resources.get_as<TrayResource>(found->second);
      // Both checks matter: the id may have been closed, or the tray may have been removed and a
      // new one made under the same name. If "main" had id 4 and was made anew, it gets a fresh
      // id, and 4 keeps pointing to the old tray.
      if (open && open->tray == tray) return found->second;
    }
    ResourceId rid = state_->resources.add(std::make_shared<TrayResource>(tray));
    state_->tray_ids[tray->id()] = rid;
    return rid;
  }

  // Reads and checks the options before create_tray(), so a rejected option leaves no icon behind.
  // Attaching the menu needs the finished tray and is the one later step that can fail, hence the
  // removal there.
  void create(Invoke& invoke, const CommandArgs& args) {
    auto given = args.optional_value("options");
    if (!given) return reject(invoke, given.error());
    json options = *given ? **given : json::object();
    if (!options.is_object())
      return reject(invoke, args.invalid_type("options", options, "tray options"));
    // Wrapping the inner object lets the same readers work on its fields, with errors still naming
    // the original command.
    CommandArgs option_args(args.command(), options);
    TrayConfig config;
    auto id = option_args.optional_string("id");
    if (!id) return reject(invoke, id.error());
    // The counter moves only when the page gives no id, and a number is used up even if a later
    // step fails. The first such tray is "tray-1".
    config.id = *id ? std::string(**id) : fmt::format("tray-{}", ++created_);
    // Only an id given by the page can be empty here, so options["id"] is present.
    if (config.id.empty())
      return reject(invoke, option_args.invalid_type("id", options["id"], "a non-empty string"));
    auto icon = read_image_ref(*state_, option_args, "icon");
    if (!icon) return invoke.resolver.reject(icon.error());
    config.icon = *icon;
    auto tooltip = option_args.optional_string("tooltip");
    if (!tooltip) return reject(invoke, tooltip.error());
    if (*tooltip) config.tooltip = std::string(**tooltip);
    std::shared_ptr<MenuEntry> menu;
    if (auto menu_value = option_args.optional_value("menu"); menu_value && *menu_value) {
      auto entry = read_entry_ref(*state_, option_args, "menu");
      if (!entry) return invoke.resolver.reject(entry.error());
      if (!(*entry)->holds_items())
        return invoke.resolver.reject("a tray menu must be a Menu or a Submenu");
      menu = *entry;
    }
    std::string owner = invoke.webview_label;
    // The label is copied because the handler runs long after this call. Events go to the webview
    // that made the tray, even if another one later finds it by id.
    config.on_event = [owner](const AppHandle& app, const TrayEvent& event) {
      (void)app.emit_to(owner, kTrayEvent, tray_event_json(event));
    };
    auto tray = invoke.app.create_tray(std::move(config));
    if (!tray) return reject(invoke, tray.error());
    if (menu) {
      // Undoes the creation when the menu cannot be attached; otherwise the page would see a
      // rejection while the icon stayed. No resource id exists yet at this point, so there is none
      // to close.
      if (auto attached = state_->menus->set_tray_menu(invoke.app, *tray, menu); !attached) {
        (void)invoke.app.remove_tray((*tray)->id());
        return reject(invoke, attached.error());
      }
    }
    // The page gets a pair, the resource id first and the text id second, which also tells it a
    // generated id.
    invoke.resolver.resolve(json::array({rid_for(*tray), (*tray)->id()}));
  }

  std::shared_ptr<BuiltinState> state_;
  int created_ = 0;
};

}  // namespace

std::unique_ptr<Plugin> make_tray_plugin(std::shared_ptr<BuiltinState> state) {
  return std::make_unique<TrayPlugin>(std::move(state));
}

}  // namespace murmurscope::shell::builtin

// The "menu" page plugin over the menu model and service.
//   new {kind, options?} → [rid, id]; options by kind:
//     Menu {id?, items?}, Submenu {id?, text, enabled?, items?},
//     MenuItem {id?, text, enabled?, accelerator?}, Check {…MenuItem, checked?},
//     Icon {…MenuItem, icon?: image rid}, Predefined {id?, item: name | {"About": metadata?},
//     text?}
//   items are entry references: a rid, or [rid, kind].
//   append/prepend {rid, items}, insert {rid, items, position}, remove {rid, item},
//   remove_at {rid, position}, items {rid}, get {rid, id} — entries are answered as
//   {rid, kind, id}; popup {rid, window?, at?}; set_as_app_menu {rid}, set_as_window_menu
//   {rid, window?} (both answer the menu that was there, or null); text/set_text {text},
//   is_enabled/set_enabled {enabled}, set_accelerator {accelerator: text | null},
//   is_checked/set_checked {checked}, set_icon {icon: image rid | null}. A "kind" beside "rid"
//   is checked against the entry.
#include <fmt/format.h>

#include "shell/core/app/context.h"
#include "shell/core/builtin/plugin_factories.h"

namespace murmurscope::shell::builtin {
namespace {

using nlohmann::json;
using Entry = std::shared_ptr<MenuEntry>;

// Answers page commands that build and edit menus. The constructor registers a handler for each
// command, and most go through with_entry or with_menu, which turn the page's reference into a
// live entry before the handler runs. Handlers change the entry first and then report it to
// state_->menus through changed, so the service sees the new value. Input is checked before the
// field or list it is meant for is touched, so a rejected edit leaves the entry as it was. Apart
// from a popup that was shown, a command is answered before its handler returns.
class MenuPlugin : public CommandPlugin {
 public:
  explicit MenuPlugin(std::shared_ptr<BuiltinState> state)
      : CommandPlugin("menu"), state_(std::move(state)) {
    add("new", [this](Invoke& invoke, const CommandArgs& args) { create(invoke, args); });
    add("create_default", [this](Invoke& invoke, const CommandArgs&) { create_default(invoke); });
    add("append", with_menu([this](Invoke& invoke, const CommandArgs& args, const Entry& menu) {
          // The size is taken inside place, after the new items were read, so they land behind the
          // last item the menu has then.
          place(invoke, args, menu, [](const Entry& m) { return m->items.size(); });
        }));
    add("prepend", with_menu([this](Invoke& invoke, const CommandArgs& args, const Entry& menu) {
          // Index 0 puts the new items in front while keeping their own order: prepending [a, b]
          // to [x] gives [a, b, x].
          place(invoke, args, menu, [](const Entry&) { return std::size_t(0); });
        }));
    add("insert", with_menu([this](Invoke& invoke, const CommandArgs& args, const Entry& menu) {
          // The position is checked before the items are read, so when both are bad the page hears
          // about the position.
          auto position = read_position_index(args);
          if (!position) return reject(invoke, position.error());
          std::size_t at = *position;
          // A position past the end is not an error here; it is clamped so that the insert
          // iterator stays valid. In a menu of 2 items, position 5 becomes 2 and the items are
          // appended.
          place(invoke, args, menu, [at](const Entry& m) { return std::min(at, m->items.size()); });
        }));
    add("remove", with_menu([this](Invoke& invoke, const CommandArgs& args, const Entry& menu) {
          auto item = read_entry_ref(*state_, args, "item");
          if (!item) return invoke.resolver.reject(item.error());
          // Entries are compared by pointer, not by id, and only direct items are searched, so an
          // item inside a submenu is not found. If the entry sits in the menu twice, the first
          // place goes: removing A from [A, B, A] leaves [B, A].
          auto found = std::find(menu->items.begin(), menu->items.end(), *item);
          if (found == menu->items.end())
            return invoke.resolver.reject("the item is not in this menu");
          menu->items.erase(found);
          state_->menus->changed(invoke.app, *menu);
          invoke.resolver.resolve(nullptr);
        }));
    add("remove_at", with_menu([this](Invoke& invoke, const CommandArgs& args, const Entry& menu) {
          auto position = read_position_index(args);
          if (!position) return reject(invoke, position.error());
          // Unlike insert, a position past the end is not clamped: nothing is removed, no change
          // is reported and the page gets null. In a menu of 2 items, 0 and 1 remove something and
          // 2 does not.
          if (*position >= menu->items.size()) return invoke.resolver.resolve(nullptr);
          // Copy the pointer before erasing, since erase destroys the list's own reference and the
          // answer still has to describe the entry.
          Entry removed = menu->items[*position];
          menu->items.erase(menu->items.begin() + std::ptrdiff_t(*position));
          state_->menus->changed(invoke.app, *menu);
          invoke.resolver.resolve(describe(removed));
        }));
    add("items", with_menu([this](Invoke& invoke, const CommandArgs&, const Entry& menu) {
          json items = json::array();
          // Lists direct items in menu order; a submenu appears as one entry, and the page asks
          // again with its rid to see inside.
          for (const auto& item : menu->items) items.push_back(describe(item));
          invoke.resolver.resolve(items);
        }));
    add("get", with_menu([this](Invoke& invoke, const CommandArgs& args, const Entry& menu) {
          auto id = args.string("id", kExpectString);
          if (!id) return reject(invoke, id.error());
          // find goes down into submenus, so the answer may be an entry that "items" on this menu
          // would not list. When several entries share an id, the first one met depth-first is
          // answered.
          auto found = menu->find(*id);
          invoke.resolver.resolve(found ? describe(found) : json(nullptr));
        }));
    add("popup", with_menu([this](Invoke& invoke, const CommandArgs& args, const Entry& menu) {
          popup(invoke, args, menu);
        }));
    add("set_as_app_menu",
        with_entry([this](Invoke& invoke, const CommandArgs&, const Entry& menu) {
          // with_menu would not be enough here, since it lets a Submenu through as well; the check
          // has to be for the exact kind.
          if (menu->kind != MenuKind::kMenu)
            return invoke.resolver.reject("only a Menu can be the application menu");
          auto previous = state_->menus->set_app_menu(invoke.app, menu);
          if (!previous) return reject(invoke, previous.error());
          // Two levels of result: the expected tells whether the call worked, and the value inside
          // may be empty when no menu was set before, which the page sees as null.
          invoke.resolver.resolve(*previous ? describe(*previous) : json(nullptr));
        }));
    add("set_as_window_menu",
        with_entry([this](Invoke& invoke, const CommandArgs& args, const Entry& menu) {
          if (menu->kind != MenuKind::kMenu)
            return invoke.resolver.reject("only a Menu can be a window menu");
          // The kind is checked before the window is looked up, so a wrong entry is reported even
          // when the window is wrong too.
          auto window = target_window(invoke, args, "window");
          if (!window) return invoke.resolver.reject(window.error());
          auto previous = state_->menus->set_window_menu(invoke.app, *window, menu);
          if (!previous) return reject(invoke, previous.error());
          invoke.resolver.resolve(*previous ? describe(*previous) : json(nullptr));
        }));
    // macOS's application-wide help and window menus have no counterpart here.
    for (const char* command : {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"}) {
      // These do nothing, but going through with_entry means a bad rid or a kind that does not
      // match is still rejected rather than answered with null.
      add(command, with_entry([](Invoke& invoke, const CommandArgs&, const Entry&) {
            invoke.resolver.resolve(nullptr);
          }));
    }

    add("text", with_entry([](Invoke& invoke, const CommandArgs&, const Entry& entry) {
          // has_text excludes just Menu, so the text of a Predefined item can be read and replaced
          // like that of other items.
          if (!entry->has_text()) return invoke.resolver.reject(lacks(*entry, "text"));
          invoke.resolver.resolve(entry->text);
        }));
    add("set_text", with_entry([this](Invoke& invoke, const CommandArgs& args, const Entry& entry) {
          if (!entry->has_text()) return invoke.resolver.reject(lacks(*entry, "text"));
          auto text = args.string("text", kExpectString);
          if (!text) return reject(invoke, text.error());
          entry->text = std::string(*text);
          changed(invoke, *entry);
        }));
    add("is_enabled", with_entry([](Invoke& invoke, const CommandArgs&, const Entry& entry) {
          // Predefined items and Menus are refused here: neither has an enabled state that pages
          // can use.
          if (!entry->has_enabled()) return invoke.resolver.reject(lacks(*entry, "enabled state"));
          invoke.resolver.resolve(entry->enabled);
        }));
    add("set_enabled",
        with_entry([this](Invoke& invoke, const CommandArgs& args, const Entry& entry) {
          if (!entry->has_enabled()) return invoke.resolver.reject(lacks(*entry, "enabled state"));
          auto enabled = args.boolean("enabled");
          if (!enabled) return reject(invoke, enabled.error());
          entry->enabled = *enabled;
          changed(invoke, *entry);
        }));
    add("set_accelerator",
        with_entry([this](Invoke& invoke, const CommandArgs& args, const Entry& entry) {
          if (!entry->has_accelerator())
            return invoke.resolver.reject(lacks(*entry, "accelerator"));
          auto text = args.optional_string("accelerator");
          if (!text) return reject(invoke, text.error());
          // Left empty when the page gives no text, so that the assignment below clears the
          // shortcut instead of keeping the old one.
          std::optional<Accelerator> accelerator;
          if (*text) {
            auto parsed = parse_accelerator(**text);
            // A text that does not parse returns before the assignment, so the entry keeps the
            // accelerator it had.
            if (!parsed) return invoke.resolver.reject(parsed.error());
            accelerator = std::move(*parsed);
          }
          entry->accelerator = std::move(accelerator);
          changed(invoke, *entry);
        }));
    add("is_checked", with_entry([](Invoke& invoke, const CommandArgs&, const Entry& entry) {
          if (entry->kind != MenuKind::kCheck)
            return invoke.resolver.reject(lacks(*entry, "checked state"));
          invoke.resolver.resolve(entry->checked);
        }));
    add("set_checked",
        with_entry([this](Invoke& invoke, const CommandArgs& args, const Entry& entry) {
          if (entry->kind != MenuKind::kCheck)
            return invoke.resolver.reject(lacks(*entry, "checked state"));
          auto checked = args.boolean("checked");
          if (!checked) return reject(invoke, checked.error());
          entry->checked = *checked;
          changed(invoke, *entry);
        }));
    add("set_icon", with_entry([this](Invoke& invoke, const CommandArgs& args, const Entry& entry) {
          if (entry->kind != MenuKind::kIcon) return invoke.resolver.reject(lacks(*entry, "icon"));
          // The image is looked up before the entry is touched, so a reference that cannot be read
          // leaves the current icon in place.
          auto icon = read_image_ref(*state_, args, "icon");
          if (!icon) return invoke.resolver.reject(icon.error());
          entry->icon = std::move(*icon);
          changed(invoke, *entry);
        }));
  }

 private:
  using EntryHandler = std::function<void(Invoke&, const CommandArgs&, const Entry&)>;

  // Builds the refusal for a command used on the wrong kind, such as "a Submenu has no checked
  // state".
  static std::string lacks(const MenuEntry& entry, std::string_view what) {
    return fmt::format("a {} has no {}", menu_kind_name(entry.kind), what);
  }

  // The form in which entries are answered to pages. The rid comes from the resource table, so the
  // page can use it in its next command, also for an entry just taken out of a menu.
  json describe(const Entry& entry) {
    return {
        {"rid", rid_of(*state_, entry)}, {"kind", menu_kind_name(entry->kind)}, {"id", entry->id}};
  }

  // Last step of the setters: tells the menu service about the entry, then answers null. Set the
  // field before calling this. Commands that answer something other than null report to the
  // service themselves.
  void changed(Invoke& invoke, const MenuEntry& entry) {
    state_->menus->changed(invoke.app, entry);
    invoke.resolver.resolve(nullptr);
  }

  // The entry under "rid", checked against "kind" when the page gives one.
  Handler with_entry(EntryHandler handler) {
    // The returned handler keeps its own copy of the wrapped one, because it runs long after
    // with_entry has returned.
    return [this, handler](Invoke& invoke, const CommandArgs& args) {
      auto entry = read_entry_ref(*state_, args, "rid");
      if (!entry) return invoke.resolver.reject(entry.error());
      auto kind = args.optional_string("kind");
      if (!kind) return reject(invoke, kind.error());
      // An unknown kind name gives an empty optional, which is unequal to any kind, so a misspelt
      // "kind" is rejected the same way as a wrong one. Without a "kind" the check is skipped.
      if (*kind && menu_kind_from_name(**kind) != (*entry)->kind) {
        return invoke.resolver.reject(
            fmt::format("the resource is a {}, not a {}", menu_kind_name((*entry)->kind), **kind));
      }
      handler(invoke, args, *entry);
    };
  }

  // Adds one check on top of with_entry: the entry must be a Menu or Submenu, so handlers wrapped
  // here may use entry->items freely.
  Handler with_menu(EntryHandler handler) {
    return with_entry([handler](Invoke& invoke, const CommandArgs& args, const Entry& entry) {
      if (!entry->holds_items()) return invoke.resolver.reject(lacks(*entry, "items"));
      handler(invoke, args, entry);
    });
  }

  static std::expected<std::size_t, ArgError> read_position_index(const CommandArgs& args) {
    auto value = args.value("position");
    if (!value) return std::unexpected(value.error());
    const json& number = value->get();
    // Floats are refused even when whole, so 2 passes and 2.0 does not. Reading as signed also
    // turns an unsigned value above the int64 range negative, so it is refused here and never
    // reaches the cast to size_t.
    if (!number.is_number_integer() || number.get<std::int64_t>() < 0) {
      return std::unexpected(args.invalid_type("position", number, "usize"));
    }
    return static_cast<std::size_t>(number.get<std::int64_t>());
  }

  // The entries a page names under `key` (one reference or a list), fit to go into `menu`.
  std::expected<std::vector<Entry>, std::string> read_items(const CommandArgs& args,
                                                            std::string_view key,
                                                            const MenuEntry* menu) {
    auto value = args.optional_value(key);
    if (!value) return std::unexpected(value.error().display());
    std::vector<Entry> items;
    // No value under the key means an empty list, not an error. An append without items therefore
    // succeeds and adds nothing.
    if (!*value) return items;
    const json& refs = **value;
    // A two-element array is ambiguous, and the string in second place decides it: [5, "Check"] is
    // one reference with its kind, while [5, 7] and [[5, "Check"], [6, "Icon"]] are lists of two.
    bool single = refs.is_number() || (refs.is_array() && refs.size() == 2 && refs[1].is_string());
    if (!single && !refs.is_array()) {
      return std::unexpected(
          args.invalid_type(key, refs, "a list of menu resource ids or [rid, kind]").display());
    }
    auto take = [&](const json& ref) -> std::expected<void, std::string> {
      // read_entry_ref looks a reference up under a key, so each bare reference is wrapped as
      // {"item": ref} to go through the same parsing as the other commands. Errors therefore speak
      // of "item", whatever key the list came from.
      json holder = {{"item", ref}};
      auto entry = read_entry_ref(*state_, CommandArgs(args.command(), holder), "item");
      if (!entry) return std::unexpected(entry.error());
      if ((*entry)->kind == MenuKind::kMenu)
        return std::unexpected("a Menu cannot be put inside another menu");
      // Keeps the menu tree free of cycles. If A holds B, putting A into B is refused because A
      // reaches B; putting A into itself is refused too, since reaches counts the entry itself. A
      // cycle would give a depth-first walk no end, and the shared pointers would keep each other
      // alive.
      if (menu && (*entry)->reaches(*menu))
        return std::unexpected("a submenu cannot contain itself");
      items.push_back(*entry);
      return {};
    };
    if (single) {
      if (auto taken = take(refs); !taken) return std::unexpected(taken.error());
    } else {
      // One bad reference fails the whole list, so callers get all the entries or none. Duplicates
      // are kept, as an entry may be placed more than once.
      for (const auto& ref : refs) {
        if (auto taken = take(ref); !taken) return std::unexpected(taken.error());
      }
    }
    return items;
  }

  template <typename F>
  void place(Invoke& invoke, const CommandArgs& args, const Entry& menu, F where) {
    auto items = read_items(args, "items", menu.get());
    if (!items) return invoke.resolver.reject(items.error());
    // Ask for the index only now, right before the insert, so that it fits the list as it is;
    // where must return at most items.size().
    std::size_t at = where(menu);
    menu->items.insert(menu->items.begin() + std::ptrdiff_t(at), items->begin(), items->end());
    state_->menus->changed(invoke.app, *menu);
    invoke.resolver.resolve(nullptr);
  }

  // Creates the entry first and then fills it from the options, step by step according to its
  // kind. The has_… checks keep the accepted options in line with what the getters and setters
  // allow. Options that do not apply to the kind are not read.
  void create(Invoke& invoke, const CommandArgs& args) {
    auto kind_name = args.string("kind", kExpectString);
    if (!kind_name) return reject(invoke, kind_name.error());
    auto kind = menu_kind_from_name(*kind_name);
    if (!kind) {
      return reject(invoke,
                    args.invalid_type("kind", args.value("kind")->get(),
                                      "one of Menu, MenuItem, Check, Submenu, Predefined, Icon"));
    }
    auto given = args.optional_value("options");
    if (!given) return reject(invoke, given.error());
    const json options = *given ? **given : json::object();
    if (!options.is_object())
      return reject(invoke, args.invalid_type("options", options, "menu options"));
    // Wrapping the options in their own CommandArgs lets the readers used for commands work on the
    // nested object, with the command name kept.
    CommandArgs o(args.command(), options);

    Entry entry = state_->menus->create(*kind, invoke.webview_label);
    auto id = o.optional_string("id");
    if (!id) return reject(invoke, id.error());
    // Without an id in the options the entry keeps the one it had from create, and the answer
    // tells the page which that is. Ids are not checked for duplicates here.
    if (*id) entry->id = std::string(**id);

    if (*kind == MenuKind::kPredefined) {
      if (auto made = predefined(invoke, o, *entry); !made)
        return invoke.resolver.reject(made.error());
    } else if (*kind != MenuKind::kMenu) {
      auto text = o.optional_string("text");
      if (!text) return reject(invoke, text.error());
      // A missing text is accepted and becomes an empty one; a Predefined item gets its default
      // text in predefined instead.
      entry->text = *text ? std::string(**text) : std::string();
    }
    if (entry->has_enabled()) {
      // Read as an optional value and type-checked by hand, so that leaving it out keeps the
      // entry's default of true while a non-boolean is still an error.
      auto enabled = o.optional_value("enabled");
      if (!enabled) return reject(invoke, enabled.error());
      if (*enabled) {
        if (!(*enabled)->is_boolean())
          return reject(invoke, o.invalid_type("enabled", **enabled, kExpectBoolean));
        entry->enabled = (*enabled)->get<bool>();
      }
    }
    if (entry->has_accelerator()) {
      auto text = o.optional_string("accelerator");
      if (!text) return reject(invoke, text.error());
      if (*text) {
        auto accelerator = parse_accelerator(**text);
        if (!accelerator) return invoke.resolver.reject(accelerator.error());
        entry->accelerator = std::move(*accelerator);
      }
    }
    if (*kind == MenuKind::kCheck) {
      auto checked = o.optional_value("checked");
      if (!checked) return reject(invoke, checked.error());
      if (*checked) {
        if (!(*checked)->is_boolean())
          return reject(invoke, o.invalid_type("checked", **checked, kExpectBoolean));
        entry->checked = (*checked)->get<bool>();
      }
    }
    if (*kind == MenuKind::kIcon) {
      auto icon = read_image_ref(*state_, o, "icon");
      if (!icon) return invoke.resolver.reject(icon.error());
      entry->icon = std::move(*icon);
    }
    if (entry->holds_items()) {
      // The same checks as for append apply, so a Menu cannot slip into another one by way of the
      // options.
      auto items = read_items(o, "items", entry.get());
      if (!items) return invoke.resolver.reject(items.error());
      entry->items = std::move(*items);
    }
    invoke.resolver.resolve(json::array({rid_of(*state_, entry), entry->id}));
  }

  // Fills in the kind, About metadata and text of a predefined item. Errors are returned as text,
  // and create does the rejecting.
  std::expected<void, std::string> predefined(const Invoke& invoke, const CommandArgs& o,
                                              MenuEntry& entry) {
    auto item = o.value("item");
    if (!item) return std::unexpected(item.error().display());
    const json& which = item->get();
    std::optional<PredefinedKind> kind;
    if (which.is_string()) {
      kind = predefined_from_name(which.get_ref<const std::string&>());
    } else if (which.is_object() && which.size() == 1 && which.contains("About")) {
      kind = PredefinedKind::kAbout;
      const json& metadata = which["About"];
      // {"About": null} is valid and means About without metadata, just like {"About": {}}.
      if (!metadata.is_null() && !metadata.is_object()) {
        return std::unexpected(o.invalid_type("item", metadata, "about metadata").display());
      }
      if (metadata.is_object()) {
        std::pair<const char*, std::optional<std::string>*> fields[] = {
            {"name", &entry.about.name},
            {"version", &entry.about.version},
            {"copyright", &entry.about.copyright},
            {"comments", &entry.about.comments},
            {"website", &entry.about.website}};
        for (auto& [key, target] : fields) {
          auto found = metadata.find(key);
          // Missing and null fields both leave the optional empty; unknown keys in the metadata
          // are ignored.
          if (found == metadata.end() || found->is_null()) continue;
          if (!found->is_string())
            return std::unexpected(o.invalid_type("item", *found, kExpectString).display());
          *target = found->get<std::string>();
        }
      }
    }
    // Reached with no kind for an unknown name as well as for a value that is neither a string nor
    // an About object.
    if (!kind) {
      return std::unexpected(
          o.invalid_type("item", which, "a predefined item name or {\"About\": metadata}")
              .display());
    }
    entry.predefined = *kind;
    auto text = o.optional_string("text");
    if (!text) return std::unexpected(text.error().display());
    // The metadata has to be read before this point, since the default text may use it. {"About":
    // {"name": "Notes"}} passes "Notes" as the name, and without a name the product name is
    // passed. A text from the page wins over both, even an empty one.
    entry.text = *text ? std::string(**text)
                       : predefined_default_text(
                             *kind, entry.about.name.value_or(invoke.app.context().product_name));
    return {};
  }

  // Builds a standard File, Edit, Window and Help menu and answers its root like "new" does. The
  // menu is not installed; the page does that with set_as_app_menu or set_as_window_menu.
  void create_default(Invoke& invoke) {
    auto make = [&](PredefinedKind kind) {
      // Each call makes a separate entry, so the two Close Window items have their own tokens and
      // changing one does not affect the other.
      Entry item = state_->menus->create(MenuKind::kPredefined, invoke.webview_label);
      item->predefined = kind;
      item->text = predefined_default_text(kind, invoke.app.context().product_name);
      return item;
    };
    auto submenu = [&](std::string text, std::vector<Entry> items) {
      Entry entry = state_->menus->create(MenuKind::kSubmenu, invoke.webview_label);
      entry->text = std::move(text);
      entry->items = std::move(items);
      return entry;
    };
    using P = PredefinedKind;
    Entry menu = state_->menus->create(MenuKind::kMenu, invoke.webview_label);
    menu->items = {
        submenu("&File", {make(P::kCloseWindow), make(P::kQuit)}),
        submenu("&Edit",
                {make(P::kUndo), make(P::kRedo), make(P::kSeparator), make(P::kCut), make(P::kCopy),
                 make(P::kPaste), make(P::kSeparator), make(P::kSelectAll)}),
        submenu("&Window", {make(P::kMinimize), make(P::kMaximize), make(P::kSeparator),
                            make(P::kCloseWindow)}),
        submenu("&Help", {make(P::kAbout)}),
    };
    // Only the root is answered; the page finds the submenus and their items by calling "items" on
    // it.
    invoke.resolver.resolve(json::array({rid_of(*state_, menu), menu->id}));
  }

  void popup(Invoke& invoke, const CommandArgs& args, const Entry& menu) {
    auto window = target_window(invoke, args, "window");
    if (!window) return invoke.resolver.reject(window.error());
    // Stays empty when the page gives no position, which leaves the choice of place to the menu
    // service.
    std::optional<Position> at;
    auto given = args.optional_value("at");
    if (!given) return reject(invoke, given.error());
    if (*given) {
      auto position = read_position(args, "at");
      if (!position) return reject(invoke, position.error());
      at = *position;
    }
    // The callback may run after this handler has returned, when invoke may be gone, so it holds
    // its own copy of the resolver.
    Resolver resolver = invoke.resolver;
    auto shown = state_->menus->popup(invoke.app, *window, *menu, at,
                                      [resolver] { resolver.resolve(nullptr); });
    // Nothing is answered here on success: the call stays open until the callback resolves it. A
    // failure to show the menu is rejected at once.
    if (!shown) reject(invoke, shown.error());
  }

  std::shared_ptr<BuiltinState> state_;
};

}  // namespace

// The state is shared, so the plugin works on the same resource table and menu service as other
// holders of it.
std::unique_ptr<Plugin> make_menu_plugin(std::shared_ptr<BuiltinState> state) {
  return std::make_unique<MenuPlugin>(std::move(state));
}

}  // namespace murmurscope::shell::builtin

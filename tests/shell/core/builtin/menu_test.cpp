// Menus built by a page: the model and its snapshots, pop-ups that answer when they close, choices
// reported to the webview that made the item, tray and application menus kept up to date.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/core/builtin/builtin_app.h"
#include "shell/core/builtin/menu_service.h"

namespace murmurscope::shell::builtin {
namespace {

using nlohmann::json;
using test_support::BuiltinApp;

// Shared ground for the menu tests: a started application whose main page already listens for menu
// events. Tests build entries with make(), which returns the rid for further commands and the id
// by which a choice is reported, and read the reported choices back with menu_events().
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = fixture.start_app();
    main = fixture.backend().page("main");
    // Listening starts before any menu exists, so an empty menu_events() later means that nothing
    // was reported, not that nobody was listening.
    ASSERT_TRUE(main->listen(kMenuEvent));
  }

  // [rid, id] of a new entry.
  json make(std::string kind, json options) {
    return fixture.ok("plugin:menu|new",
                      {{"kind", std::move(kind)}, {"options", std::move(options)}});
  }

  // The tray menu of the application, as a page of the interface builds it.
  json build_tray_menu() {
    // Children are made before their parents, since `items` refers to entries by rid. The check
    // item therefore comes before the submenu, and the menu comes last.
    auto auto_capture =
        make("Check", {{"id", "auto-capture"}, {"text", "Capture Meetings Automatically"}});
    auto prefs =
        make("Submenu", {{"id", "prefs"}, {"text", "&Preferences"}, {"items", {auto_capture[0]}}});
    auto separator = make("Predefined", {{"item", "Separator"}});
    auto version =
        make("MenuItem", {{"id", "version"}, {"text", "Version 2.3.6"}, {"enabled", false}});
    // This entry is dropped when the menu is shown here. The model gets five entries and the
    // native menu four, which puts "quit" at index 3.
    auto hide = make("Predefined", {{"item", "Hide"}});
    auto quit =
        make("MenuItem", {{"id", "quit"}, {"text", "Quit"}, {"accelerator", "CmdOrCtrl+Q"}});
    // An element of `items` may be a bare rid or a [rid, kind] pair. Both forms are mixed here on
    // purpose.
    return make(
        "Menu",
        {{"id", "tray"},
         {"items", {json{prefs[0], "Submenu"}, separator[0], version[0], hide[0], quit[0]}}});
  }

  std::vector<json> menu_events() const {
    std::vector<json> events;
    // Payloads arrive as JSON text. Parsing them lets tests compare values in the order the events
    // came.
    for (const auto& event : main->events_named(kMenuEvent))
      events.push_back(json::parse(event.payload));
    return events;
  }

  // Declared before the handle and the page pointer, so it is destroyed after them. `main` points
  // at a page owned by the fixture's backend.
  BuiltinApp fixture;
  AppHandle app;
  headless::FakePage* main = nullptr;
};

TEST_F(MenuTest, PopupShowsTheSnapshotAndAnswersWhenTheMenuCloses) {
  auto menu = build_tray_menu();
  // The choice is queued first, because the pop-up call below returns only once the menu has
  // closed.
  fixture.backend().queue_menu_pick("auto-capture");
  EXPECT_EQ(fixture.ok("plugin:menu|popup", {{"rid", menu[0]}, {"window", "main"}}), nullptr);
  ASSERT_EQ(fixture.backend().popups().size(), 1u);
  // A reference into the backend's list of pop-ups. It is used only before the second pop-up adds
  // another entry.
  const auto& shown = fixture.backend().popups()[0];
  EXPECT_EQ(shown.window, "main");
  EXPECT_EQ(shown.at, std::nullopt);  // at the pointer
  const auto& items = shown.menu.items;
  ASSERT_EQ(items.size(), 4u);  // the macOS-only "Hide" is left out
  EXPECT_EQ(items[0].kind, NativeMenuItem::Kind::kSubmenu);
  // The page marks the access key with "&" and the native menu with "_", so "&Preferences" arrives
  // as "_Preferences".
  EXPECT_EQ(items[0].text, "_Preferences");
  EXPECT_EQ(items[0].items.at(0).kind, NativeMenuItem::Kind::kCheck);
  // The snapshot was taken before the choice, so it still shows the item unchecked, while the
  // model, queried below, already says true.
  EXPECT_FALSE(items[0].items.at(0).checked);
  EXPECT_EQ(items[1].predefined, PredefinedMenuItem::kSeparator);
  EXPECT_FALSE(items[2].enabled);
  ASSERT_TRUE(items[3].accelerator);
  EXPECT_EQ(items[3].accelerator->text, "Ctrl+Q");

  // The choice reached the page before the pop-up's answer, and the check item flipped.
  EXPECT_EQ(menu_events(), (std::vector<json>{{{"id", "auto-capture"}}}));
  // The search goes into submenus: "auto-capture" sits inside "prefs", not directly in the menu
  // that is asked.
  auto check = fixture.ok("plugin:menu|get", {{"rid", menu[0]}, {"id", "auto-capture"}});
  EXPECT_EQ(check["kind"], "Check");
  EXPECT_EQ(fixture.ok("plugin:menu|is_checked", {{"rid", check["rid"]}}), true);

  // A dismissed pop-up answers too, with no choice.
  fixture.ok("plugin:menu|popup",
             {{"rid", menu[0]}, {"at", {{"type", "Logical"}, {"x", 10}, {"y", 20}}}});
  // The queued pick was used up by the first pop-up, so this one closes without a choice and the
  // count stays at one.
  EXPECT_EQ(menu_events().size(), 1u);
  // A logical position is passed on as logical, not converted to pixels on the way.
  EXPECT_EQ(fixture.backend().popups()[1].at, (std::optional<Position>(LogicalPosition{10, 20})));
}

TEST_F(MenuTest, PopupWaitsForTheMenuToClose) {
  auto menu = build_tray_menu();
  // From here a pop-up stays open until close_popup() is called, which makes the time before the
  // answer observable.
  fixture.backend().hold_popups(true);
  // The page is called directly to get a future. Waiting for the answer at this point would not
  // end, as the menu is still open.
  auto answer = main->invoke("plugin:menu|popup", json{{"rid", menu[0]}});
  fixture.backend().run_until_idle();
  EXPECT_EQ(fixture.backend().open_popup_count(), 1u);
  // A wait of zero seconds only polls: the timeout status means that the command has not answered
  // yet.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_TRUE(fixture.backend().close_popup("version"));  // disabled: no choice reaches the page
  // Keeps the event loop running until the answer is there; get() below then returns at once.
  ASSERT_TRUE(fixture.backend().run_until(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), (Reply{true, "null"}));
  EXPECT_TRUE(menu_events().empty());

  // Makes the native pop-up fail. Its error text must reach the page unchanged, as a refusal and
  // not as an answer that never comes.
  fixture.backend().window("main")->fail(headless::Operation::kPopupMenu, "no pointer");
  EXPECT_EQ(fixture.refused("plugin:menu|popup", {{"rid", menu[0]}}), "no pointer");
}

TEST_F(MenuTest, TrayMenuFollowsTheModelAndReportsChoicesToItsPage) {
  // The icon starts without a menu and belongs to the application; the page only attaches its own
  // menu to it.
  ASSERT_TRUE(app.create_tray(TrayConfig{"murmurscope-tray-icon", std::nullopt, std::nullopt, {}}));
  auto tray = fixture.ok("plugin:tray|get_by_id", {{"id", "murmurscope-tray-icon"}});
  auto menu = build_tray_menu();
  fixture.ok("plugin:tray|set_menu", {{"rid", tray}, {"menu", menu[0]}});
  auto fake = fixture.backend().tray("murmurscope-tray-icon");
  ASSERT_TRUE(fake->menu);
  EXPECT_EQ(fake->menu->items.size(), 4u);

  auto quit = fixture.ok("plugin:menu|get", {{"rid", menu[0]}, {"id", "quit"}});
  // The menu is not set on the tray again after this. The changes have to reach the native copy
  // because the tray follows the model.
  fixture.ok("plugin:menu|set_text", {{"rid", quit["rid"]}, {"text", "Quit Murmurscope"}});
  fixture.ok("plugin:menu|set_enabled", {{"rid", quit["rid"]}, {"enabled", false}});
  EXPECT_EQ(fake->menu->items[3].text, "Quit Murmurscope");
  EXPECT_FALSE(fake->menu->items[3].enabled);
  // Choosing a disabled item succeeds on the native side, so it is the shell that has to keep the
  // event from the page.
  ASSERT_TRUE(fake->choose("quit"));
  fixture.backend().run_until_idle();
  EXPECT_TRUE(menu_events().empty());  // disabled

  fixture.ok("plugin:menu|set_enabled", {{"rid", quit["rid"]}, {"enabled", true}});
  ASSERT_TRUE(fake->choose("quit"));
  // Unlike "quit", this choice also changes the model: the check item flips, and the tray's copy
  // must show it.
  ASSERT_TRUE(fake->choose("auto-capture"));
  fixture.backend().run_until_idle();
  EXPECT_EQ(menu_events(), (std::vector<json>{{{"id", "quit"}}, {{"id", "auto-capture"}}}));
  EXPECT_TRUE(fake->menu->items[0].items[0].checked);  // the flip is shown

  // Another page gets no event for items it did not make.
  auto& search = fixture.page(app, "search");
  // The second page listens for the same event, so its empty list shows that choices go to the
  // page that made the item and are not broadcast.
  search.listen(kMenuEvent);
  ASSERT_TRUE(fake->choose("quit"));
  fixture.backend().run_until_idle();
  EXPECT_TRUE(search.events_named(kMenuEvent).empty());

  // A null menu takes the menu off the icon; the icon itself stays.
  fixture.ok("plugin:tray|set_menu", {{"rid", tray}, {"menu", nullptr}});
  EXPECT_FALSE(fake->menu);
}

TEST_F(MenuTest, PredefinedItemsDoTheirJobAndTheAppMenuIsShown) {
  // A predefined item is named by a plain string, or by an object when it carries data, as About
  // does just below. No id is given here, so the shell makes one up, and it is read later from
  // copy[1].
  auto copy = make("Predefined", {{"item", "Copy"}});
  auto about = make(
      "Predefined",
      {{"id", "about"}, {"item", {{"About", {{"name", "Murmurscope"}, {"version", "2.3.6"}}}}}});
  auto edit = make("Submenu", {{"text", "&Edit"}, {"items", {copy[0], about[0]}}});
  auto bar = make("Menu", {{"items", {edit[0]}}});
  EXPECT_EQ(fixture.ok("plugin:menu|text", {{"rid", copy[0]}}), "Copy");
  // The text of an About item is derived from its metadata: "About " followed by the name.
  EXPECT_EQ(fixture.ok("plugin:menu|text", {{"rid", about[0]}}), "About Murmurscope");

  // Answers with the menu that was replaced. There is none the first time, hence null; the second
  // call below returns `bar` under the rid it already had.
  EXPECT_EQ(fixture.ok("plugin:menu|set_as_app_menu", {{"rid", bar[0]}}), nullptr);
  ASSERT_TRUE(fixture.backend().app_menu());
  EXPECT_EQ(fixture.backend().app_menu_window(), "main");
  EXPECT_EQ(fixture.backend().app_menu()->items[0].items[0].predefined, PredefinedMenuItem::kCopy);
  auto fallback = fixture.ok("plugin:menu|create_default");
  auto previous = fixture.ok("plugin:menu|set_as_app_menu", {{"rid", fallback[0]}});
  EXPECT_EQ(previous["rid"], bar[0]);
  EXPECT_EQ(fixture.backend().app_menu()->items.size(), 4u);

  fixture.backend().queue_menu_pick(copy[1].get<std::string>());
  // `bar` is no longer the application menu here, but it remains a usable resource and can still
  // be popped up.
  fixture.ok("plugin:menu|popup", {{"rid", bar[0]}});
  // Copy acts as an editing command on the window that showed the menu, and no event is sent to
  // the page.
  EXPECT_EQ(fixture.backend().window("main")->editing_commands,
            std::vector<EditingCommand>{EditingCommand::kCopy});
  fixture.backend().queue_menu_pick("about");
  fixture.ok("plugin:menu|popup", {{"rid", bar[0]}});
  // Lets pending work finish, so that the dialog has been shown before it is counted.
  fixture.backend().run_until_idle();
  ASSERT_EQ(fixture.backend().shown_dialogs().size(), 1u);
  EXPECT_EQ(fixture.backend().shown_dialogs()[0].title, "About Murmurscope");
  // The lines of the dialog are built from the metadata: the name first, then "Version " and the
  // number.
  EXPECT_EQ(fixture.backend().shown_dialogs()[0].text, "Murmurscope\nVersion 2.3.6");
  EXPECT_TRUE(menu_events().empty());  // predefined items are the shell's own

  EXPECT_EQ(fixture.ok("plugin:menu|set_as_window_menu", {{"rid", bar[0]}}), nullptr);
  EXPECT_TRUE(fixture.backend().window("main")->menu);
}

TEST_F(MenuTest, TheModelRefusesWhatCannotBe) {
  auto item = make("MenuItem", {{"id", "a"}, {"text", "A"}});
  auto sub = make("Submenu", {{"text", "S"}});
  auto menu = make("Menu", {{"items", {item[0], sub[0]}}});
  // A Menu can only be the outermost level; nesting is done with Submenu.
  EXPECT_EQ(fixture.refused("plugin:menu|append", {{"rid", sub[0]}, {"items", {menu[0]}}}),
            "a Menu cannot be put inside another menu");
  // A submenu inside itself would make taking a snapshot of the menu endless.
  EXPECT_EQ(fixture.refused("plugin:menu|append", {{"rid", sub[0]}, {"items", {sub[0]}}}),
            "a submenu cannot contain itself");
  EXPECT_EQ(fixture.refused("plugin:menu|append", {{"rid", item[0]}, {"items", {sub[0]}}}),
            "a MenuItem has no items");
  EXPECT_EQ(fixture.refused("plugin:menu|set_checked", {{"rid", item[0]}, {"checked", true}}),
            "a MenuItem has no checked state");
  EXPECT_EQ(fixture.refused("plugin:menu|text", {{"rid", menu[0]}}), "a Menu has no text");
  // `kind` is optional. When it is given, it has to match the resource, even for a command such as
  // `text` that a MenuItem supports.
  EXPECT_EQ(fixture.refused("plugin:menu|text", {{"rid", item[0]}, {"kind", "Check"}}),
            "the resource is a MenuItem, not a Check");
  EXPECT_EQ(fixture.refused("plugin:menu|set_accelerator",
                            {{"rid", item[0]}, {"accelerator", "Hyper+K"}}),
            "invalid accelerator `Hyper+K`: `Hyper` is not a modifier");
  EXPECT_EQ(fixture.refused("plugin:menu|new", {{"kind", "Radio"}}),
            "invalid args `kind` for command `new`: invalid type: string \"Radio\", expected one "
            "of Menu, MenuItem, "
            "Check, Submenu, Predefined, Icon");
  EXPECT_EQ(fixture.refused("plugin:menu|new",
                            {{"kind", "Predefined"}, {"options", {{"item", "Teleport"}}}}),
            "invalid args `item` for command `new`: invalid type: string \"Teleport\", expected a "
            "predefined item "
            "name or {\"About\": metadata}");

  // Order: prepend, insert, remove_at, remove.
  auto first = make("MenuItem", {{"id", "first"}, {"text", "First"}});
  // `items` also accepts a single rid without a list around it.
  fixture.ok("plugin:menu|prepend", {{"rid", menu[0]}, {"items", first[0]}});
  auto middle = make("Check", {{"id", "middle"}, {"text", "Middle"}, {"checked", true}});
  // Position counts from zero and the new entry goes in front of the one that was there: first, a,
  // S becomes first, a, middle, S.
  fixture.ok("plugin:menu|insert", {{"rid", menu[0]}, {"items", {middle[0]}}, {"position", 2}});
  // Asks the model anew at each call. The submenu was made without an id, so the expected lists
  // use the generated one from sub[1].
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& entry : fixture.ok("plugin:menu|items", {{"rid", menu[0]}}))
      out.push_back(entry["id"]);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"first", "a", "middle", sub[1]}));
  // Position 1 is "a". The removed entry is handed back under its old rid, since leaving a menu
  // does not close the resource.
  auto removed = fixture.ok("plugin:menu|remove_at", {{"rid", menu[0]}, {"position", 1}});
  EXPECT_EQ(removed["rid"], item[0]);
  // A position past the end answers null, whereas removing an entry that is not in the menu is
  // refused below.
  EXPECT_EQ(fixture.ok("plugin:menu|remove_at", {{"rid", menu[0]}, {"position", 9}}), nullptr);
  fixture.ok("plugin:menu|remove", {{"rid", menu[0]}, {"item", middle[0]}});
  EXPECT_EQ(fixture.refused("plugin:menu|remove", {{"rid", menu[0]}, {"item", middle[0]}}),
            "the item is not in this menu");
  EXPECT_EQ(ids(), (std::vector<std::string>{"first", sub[1]}));

  // An entry whose id is closed stays in its menu and gets a new id when listed.
  fixture.ok("plugin:resources|close", {{"rid", first[0]}});
  // The menu keeps the entry itself and not just its number, so closing the number does not remove
  // it. Listing has to register it again, as closed ids are not reused.
  auto listed = fixture.ok("plugin:menu|items", {{"rid", menu[0]}});
  EXPECT_EQ(listed[0]["id"], "first");
  EXPECT_NE(listed[0]["rid"], first[0]);
  EXPECT_EQ(fixture.ok("plugin:menu|text", {{"rid", listed[0]["rid"]}}), "First");
}

}  // namespace
}  // namespace murmurscope::shell::builtin

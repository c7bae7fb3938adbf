// Window operations through the router on the headless windows, and window creation from page
// options.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/core/builtin/builtin_app.h"

namespace murmurscope::shell::builtin {
namespace {

using nlohmann::json;
using test_support::BuiltinApp;

// Sets up two monitors with different scales and two windows, "main" and "search". Expected pixel
// values follow from the main window being on "wide", at scale 2. Commands go through the router,
// and the results are read back through queries or directly from the headless window.
class WindowPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "left" covers x from -1920 up to 0 at scale 1, "wide" starts at the origin at scale 2. The
    // last number of each is taken off the height for the work area, so "wide" has 2160 - 80 =
    // 2080 usable. The closing 1 is the index of the primary monitor.
    fixture.backend().set_monitors(
        {headless::make_monitor("left", {-1920, 0}, {1920, 1080}, 1.0, 40),
         headless::make_monitor("wide", {0, 0}, {3840, 2160}, 2.0, 80)},
        1);
    fixture.backend().set_cursor({100, 200});
    app = fixture.start_app();
    fixture.page(app, "search");
  }
  // Reads the native state without going through the router. The label has to name an existing
  // window, since the result is dereferenced unchecked.
  headless::HeadlessWindow& native(const std::string& label = "main") {
    return *fixture.backend().window(label);
  }

  BuiltinApp fixture;
  AppHandle app;
};

TEST_F(WindowPluginTest, OperationsReachTheCallersWindowOrTheOneNamed) {
  // Without a label the command acts on the window of the calling page, here "main".
  fixture.ok("plugin:window|show");
  fixture.ok("plugin:window|set_focus");
  EXPECT_TRUE(native().visible && native().focused);
  EXPECT_EQ(fixture.ok("plugin:window|is_visible"), true);
  EXPECT_EQ(fixture.ok("plugin:window|is_visible", {{"label", "search"}}), false);
  fixture.ok("plugin:window|show", {{"label", "search"}});
  EXPECT_TRUE(native("search").visible);
  // The last argument is the caller: "search" hides "main", so a label wins over the caller's own
  // window.
  fixture.ok("plugin:window|hide", {{"label", "main"}}, "search");
  EXPECT_FALSE(native().visible);

  // Logical values are multiplied by the scale of 2: 100 becomes 200 and 50.5 becomes 101.
  // Physical values, as in the first resize below, are taken as they are.
  fixture.ok("plugin:window|set_position",
             {{"value", {{"type", "Logical"}, {"x", 100}, {"y", 50.5}}}});
  EXPECT_EQ(native().position, (PhysicalPosition{200, 101}));
  EXPECT_EQ(fixture.ok("plugin:window|outer_position"), (json{{"x", 200}, {"y", 101}}));
  fixture.ok("plugin:window|set_size",
             {{"value", {{"type", "Physical"}, {"width", 640}, {"height", 480}}}});
  EXPECT_EQ(fixture.ok("plugin:window|inner_size"), (json{{"width", 640}, {"height", 480}}));
  fixture.ok("plugin:window|set_size",
             {{"value", {{"type", "Logical"}, {"width", 300}, {"height", 88}}}});
  EXPECT_EQ(native().size, (PhysicalSize{600, 176}));
  EXPECT_EQ(fixture.ok("plugin:window|scale_factor"), 2.0);
  fixture.ok("plugin:window|center");
  // Centred in the work area, not on the whole monitor: with the size of 600 × 176 set above this
  // gives 1620 and 952.
  EXPECT_EQ(native().position, (PhysicalPosition{(3840 - 600) / 2, (2080 - 176) / 2}));
  fixture.ok("plugin:window|start_dragging");
  EXPECT_EQ(native().drag_count, 1);

  EXPECT_EQ(fixture.ok("plugin:window|cursor_position"), (json{{"x", 100}, {"y", 200}}));
  // Expected for both the primary and the current monitor. Its work area is 80 lower than its
  // size, and sizes are in physical pixels.
  auto wide =
      json{{"name", "wide"},
           {"position", {{"x", 0}, {"y", 0}}},
           {"size", {{"width", 3840}, {"height", 2160}}},
           {"workArea",
            {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 3840}, {"height", 2080}}}}},
           {"scaleFactor", 2.0}};
  EXPECT_EQ(fixture.ok("plugin:window|primary_monitor"), wide);
  EXPECT_EQ(fixture.ok("plugin:window|current_monitor"), wide);
  EXPECT_EQ(fixture.ok("plugin:window|available_monitors").size(), 2u);
  // Negative coordinates are valid: -5 lies on "left". A point outside both monitors, such as
  // 9000, answers null and is no error.
  EXPECT_EQ(fixture.ok("plugin:window|monitor_from_point", {{"x", -5}, {"y", 10}})["name"], "left");
  EXPECT_EQ(fixture.ok("plugin:window|monitor_from_point", {{"x", 9000}, {"y", 10}}), nullptr);
  EXPECT_EQ(fixture.ok("plugin:window|get_all_windows"), (json{"main", "search"}));
  EXPECT_EQ(fixture.ok("plugin:webview|get_all_webviews"),
            (json{{{"label", "main"}, {"windowLabel", "main"}},
                  {{"label", "search"}, {"windowLabel", "search"}}}));
  EXPECT_EQ(fixture.ok("plugin:window|title"), std::string(kDefaultWindowTitle));
  // Null is a valid answer to these queries and must not turn into a refusal.
  EXPECT_EQ(fixture.ok("plugin:window|theme"), nullptr);
  EXPECT_EQ(fixture.ok("plugin:window|activity_name"), nullptr);
  EXPECT_EQ(fixture.ok("plugin:window|scene_identifier"), nullptr);
}

TEST_F(WindowPluginTest, FlagsAndLimits) {
  struct Row {
    std::string setter;
    std::string query;  // empty: the setter has no query
    WindowFlag flag;
  };
  // Setters without a query can only be checked on the native window, which is why the loop looks
  // there first for every row.
  const std::vector<Row> rows = {
      {"set_always_on_top", "is_always_on_top", WindowFlag::kAlwaysOnTop},
      {"set_decorations", "is_decorated", WindowFlag::kDecorations},
      {"set_resizable", "is_resizable", WindowFlag::kResizable},
      {"set_maximizable", "is_maximizable", WindowFlag::kMaximizable},
      {"set_minimizable", "is_minimizable", WindowFlag::kMinimizable},
      {"set_closable", "is_closable", WindowFlag::kClosable},
      {"set_fullscreen", "is_fullscreen", WindowFlag::kFullscreen},
      {"set_content_protected", "", WindowFlag::kContentProtected},
      {"set_shadow", "", WindowFlag::kShadow},
      {"set_visible_on_all_workspaces", "", WindowFlag::kVisibleOnAllWorkspaces},
      {"set_ignore_cursor_events", "", WindowFlag::kIgnoreCursorEvents},
  };
  for (const auto& row : rows) {
    // Both values are tried, so a flag that is already on by default still has to change once.
    // Using "search" keeps "main" untouched for the steps after the loop.
    for (bool on : {true, false}) {
      fixture.ok("plugin:window|" + row.setter, {{"value", on}, {"label", "search"}});
      EXPECT_EQ(native("search").flags[row.flag], on) << row.setter;
      if (!row.query.empty()) {
        EXPECT_EQ(fixture.ok("plugin:window|" + row.query, {{"label", "search"}}), on);
      }
    }
  }
  // Values are not coerced: the text "yes" does not count as true.
  EXPECT_EQ(fixture.refused("plugin:window|set_resizable", {{"value", "yes"}}),
            "invalid args `value` for command `set_resizable`: invalid type: string \"yes\", "
            "expected a boolean");

  fixture.ok("plugin:window|maximize");
  EXPECT_EQ(fixture.ok("plugin:window|is_maximized"), true);
  fixture.ok("plugin:window|toggle_maximize");
  EXPECT_EQ(fixture.ok("plugin:window|is_maximized"), false);
  // Has to come before the next call, which tests the one toggle that respects this flag. The
  // window is not maximized at this point, so a toggle that went through would show.
  fixture.ok("plugin:window|set_resizable", {{"value", false}});
  fixture.ok(
      "plugin:window|internal_toggle_maximize");  // not resizable: the double click does nothing
  EXPECT_EQ(fixture.ok("plugin:window|is_maximized"), false);
  fixture.ok("plugin:window|minimize");
  EXPECT_EQ(fixture.ok("plugin:window|is_minimized"), true);
  fixture.ok("plugin:window|unminimize");
  EXPECT_EQ(fixture.ok("plugin:window|is_minimized"), false);

  // Equal minimum and maximum widths fix the width at 220. A limit that is left out stays unset
  // and does not become zero, so the maximum height is nullopt.
  fixture.ok("plugin:window|set_size_constraints",
             {{"value", {{"minWidth", 220}, {"maxWidth", 220}, {"minHeight", 52}}}});
  EXPECT_EQ(native().constraints, (SizeConstraints{220, 52, 220, std::nullopt}));
  // The message names the inner key, `minWidth`, and not the `value` object around it.
  EXPECT_EQ(fixture.refused("plugin:window|set_size_constraints", {{"value", {{"minWidth", -1}}}}),
            "invalid args `minWidth` for command `set_size_constraints`: invalid type: integer "
            "`-1`, expected a "
            "non-negative number");
  // The title bar style is accepted and answered with null, while effects are refused openly, so a
  // page can tell the two apart.
  EXPECT_EQ(fixture.ok("plugin:window|set_title_bar_style", {{"value", "overlay"}}), nullptr);
  EXPECT_EQ(fixture.refused("plugin:window|set_effects", {{"value", json::object()}}),
            "Window effects is not available on this platform");
}

TEST_F(WindowPluginTest, LabelsAreCheckedAndGoneWindowsAreRefused) {
  // The form of a label is checked before the window is looked up, so a space gives this message
  // and not "not found". "feedback" is well formed and fails at the lookup.
  EXPECT_EQ(fixture.refused("plugin:window|show", {{"label", "no such"}}),
            "invalid window label `no such`: only alphanumeric, '-', '/', ':', '_' permitted");
  EXPECT_EQ(fixture.refused("plugin:window|show", {{"label", "feedback"}}),
            "window `feedback` not found");
  EXPECT_EQ(
      fixture.refused("plugin:window|show", {{"label", 7}}),
      "invalid args `label` for command `show`: invalid type: integer `7`, expected a string");
  // Physical positions are whole pixels, so 1.5 is refused, although a logical position may have a
  // fraction. The message describes the object as a whole.
  EXPECT_EQ(fixture.refused("plugin:window|set_position",
                            {{"value", {{"type", "Physical"}, {"x", 1.5}, {"y", 0}}}}),
            "invalid args `value` for command `set_position`: invalid type: map, expected a "
            "position {type, x, y}");
  EXPECT_EQ(
      fixture.refused("plugin:window|set_size"),
      "invalid args `value` for command `set_size`: command set_size missing required key value");

  // The failure is set on "search" alone. The native error text must come back to the page as it
  // is.
  native("search").fail(headless::Operation::kShow, "the display went away");
  EXPECT_EQ(fixture.refused("plugin:window|show", {{"label", "search"}}), "the display went away");

  // A listening page decides about its window's close; without one the window goes.
  auto& search = *fixture.backend().page("search");
  // This listener is what keeps the window open below: the page gets the request and the shell
  // leaves the decision to it.
  search.listen(kCloseRequestedEvent);
  fixture.ok("plugin:window|close", {{"label", "search"}});
  fixture.backend().run_until_idle();
  EXPECT_EQ(search.events_named(kCloseRequestedEvent).size(), 1u);
  EXPECT_TRUE(app.get_window("search"));
  // `destroy` does not ask the page, so the window goes in spite of the listener. The `search`
  // reference is not used from here on.
  fixture.ok("plugin:window|destroy", {{"label", "search"}});
  EXPECT_FALSE(app.get_window("search"));
  EXPECT_EQ(fixture.refused("plugin:window|is_visible", {{"label", "search"}}),
            "window `search` not found");
}

// Window options come from the page under the configuration's own key names. The test covers a
// full description, one with only a label, and options that must be refused.
TEST_F(WindowPluginTest, PagesCreateWindowsFromWindowConfigOptions) {
  json options = {{"label", "feedback-2"}, {"url", "index.html?page=feedback"},
                  {"title", ""},           {"width", 680},
                  {"height", 580},         {"decorations", false},
                  {"resizable", false},    {"alwaysOnTop", true},
                  {"skipTaskbar", true},   {"transparent", true},
                  {"center", true}};
  EXPECT_EQ(fixture.ok("plugin:webview|create_webview_window", {{"options", options}}), nullptr);
  auto& made = native("feedback-2");
  // A relative address is resolved against the application's own origin, and its query string is
  // kept.
  EXPECT_EQ(made.page().url(), "app://localhost/index.html?page=feedback");
  EXPECT_TRUE(made.page().secret().has_value());  // a page of the shell's own gets its bridge
  // The configuration keeps the logical width as given; scaling applies to the native size, as
  // checked for "integrations" below.
  EXPECT_EQ(made.config().width, 680);
  EXPECT_FALSE(made.config().decorations);
  EXPECT_FALSE(made.config().resizable);
  EXPECT_TRUE(made.config().always_on_top && made.config().skip_taskbar &&
              made.config().transparent);
  EXPECT_TRUE(made.visible);  // a description without `visible` gives a visible window
  // An empty title is a value of its own and is not replaced by the default title.
  EXPECT_EQ(made.config().title, "");

  // The same options a second time: the label is taken, so the call is refused and the existing
  // window is not reused.
  EXPECT_EQ(fixture.refused("plugin:webview|create_webview_window", {{"options", options}}),
            "a window with the label `feedback-2` already exists");
  // The second way to create a window takes the same options. With only a label, size and address
  // come from the defaults.
  EXPECT_EQ(fixture.ok("plugin:window|create", {{"options", {{"label", "integrations"}}}}),
            nullptr);
  EXPECT_EQ(native("integrations").size, (PhysicalSize{1600, 1200}));  // 800 × 600 at scale 2
  EXPECT_EQ(native("integrations").page().url(), "app://localhost/index.html");

  EXPECT_NE(
      fixture.refused("plugin:webview|create_webview_window", {{"options", {{"label", "a b"}}}})
          .find("label"),
      std::string::npos);
  // An absolute folder is refused, and the message repeats the option and its value, so the page
  // can see which one was wrong.
  EXPECT_EQ(
      fixture.refused("plugin:webview|create_webview_window",
                      {{"options", {{"label", "x"}, {"dataDirectory", "/home/someone"}}}}),
      "invalid window option \"dataDirectory\": \"/home/someone\" (it must be a folder inside the "
      "application's data folder, given relative to it)");
  // A parent has to be an existing window; creation does not go on without it.
  EXPECT_EQ(fixture.refused("plugin:webview|create_webview_window",
                            {{"options", {{"label", "x"}, {"parent", "ghost"}}}}),
            "window `ghost` not found");
  EXPECT_EQ(fixture.refused("plugin:webview|create_webview_window"),
            "invalid args `options` for command `create_webview_window`: command "
            "create_webview_window missing "
            "required key options");
  // Both refused descriptions used the label "x", so this shows that neither left a window behind.
  EXPECT_FALSE(app.get_window("x"));
}

}  // namespace
}  // namespace murmurscope::shell::builtin

/*
 * Pins the window records the program declares: their order, the sizes, titles and flags of the
 * main window and of the two floating ones, and the fact that nothing else was changed from the
 * defaults. The tests read declared_windows() by position, so the order is part of the contract,
 * with "main" first. The last test resets the fields that the others check and compares the
 * remainder with a default record.
 */
#include "config/declared_windows.h"

#include <gtest/gtest.h>

namespace murmurscope::config {
namespace {

using shell::BackgroundThrottling;
using shell::TitleBarStyle;
using shell::WindowConfig;

TEST(DeclaredWindowsTest, ThreeHiddenWindowsInDeclarationOrder) {
  auto windows = declared_windows();
  // Stops the test here on a wrong count, since the lines below index the list.
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].label, "main");
  EXPECT_EQ(windows[1].label, "meeting-detected");
  EXPECT_EQ(windows[2].label, "tray-coachmark");
  for (const auto& w : windows) {
    EXPECT_FALSE(w.create) << w.label;
    EXPECT_FALSE(w.visible) << w.label;
    EXPECT_TRUE(w.accept_first_mouse) << w.label;
    EXPECT_FALSE(w.url_is_external()) << w.label;
  }
}

TEST(DeclaredWindowsTest, MainWindow) {
  // Takes a copy, so the record stays usable whatever the lifetime of the returned list.
  const WindowConfig w = declared_windows()[0];
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Murmurscope");
  EXPECT_EQ(w.width, 1024);
  EXPECT_EQ(w.height, 700);
  EXPECT_EQ(w.min_width, 840);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.drag_drop_enabled);
  // Flags are joined in one condition, so a failure shows that one of them is wrong but not which.
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations);
  EXPECT_FALSE(w.transparent || w.always_on_top || w.visible_on_all_workspaces || w.skip_taskbar);
  EXPECT_TRUE(w.shadow);
  EXPECT_TRUE(w.hidden_title);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::kOverlay);
  EXPECT_EQ(w.background_throttling, BackgroundThrottling::kDisabled);
}

TEST(DeclaredWindowsTest, FloatingWindows) {
  auto windows = declared_windows();
  const WindowConfig& meeting = windows[1];
  const WindowConfig& coachmark = windows[2];
  EXPECT_EQ(meeting.url, "index.html?page=meeting-detected");
  EXPECT_EQ(meeting.title, "Meeting detected");
  EXPECT_EQ(std::pair(meeting.width, meeting.height), std::pair(400.0, 400.0));
  EXPECT_EQ(coachmark.url, "index.html?page=tray-coachmark");
  EXPECT_EQ(coachmark.title, "Tray Coachmark");
  EXPECT_EQ(std::pair(coachmark.width, coachmark.height), std::pair(300.0, 88.0));

  for (const WindowConfig* w : {&meeting, &coachmark}) {
    EXPECT_FALSE(w->resizable || w->maximizable || w->minimizable || w->closable) << w->label;
    EXPECT_FALSE(w->decorations || w->shadow || w->hidden_title) << w->label;
    EXPECT_TRUE(w->transparent && w->always_on_top && w->visible_on_all_workspaces) << w->label;
    EXPECT_TRUE(w->drag_drop_enabled) << w->label;
    EXPECT_FALSE(w->min_width || w->min_height) << w->label;
  }
  // From here on the two floating windows differ: the coachmark stays out of the taskbar, has the
  // visible title bar style and leaves throttling unset, which is distinct from kDisabled.
  EXPECT_FALSE(meeting.skip_taskbar);
  EXPECT_TRUE(coachmark.skip_taskbar);
  EXPECT_EQ(meeting.title_bar_style, TitleBarStyle::kOverlay);
  EXPECT_EQ(coachmark.title_bar_style, TitleBarStyle::kVisible);
  EXPECT_EQ(meeting.background_throttling, BackgroundThrottling::kDisabled);
  EXPECT_FALSE(coachmark.background_throttling.has_value());
}

TEST(DeclaredWindowsTest, EverythingElseStaysAtTheAbsentValue) {
  // Blank out what the declarations set on purpose; the rest must equal a default record.
  for (WindowConfig w : declared_windows()) {
    // The loop variable is a copy, so its fields can be overwritten freely. A field that the
    // declarations newly set has to be added to this list and checked above; until then the final
    // comparison fails if its value differs from the default.
    WindowConfig d;
    w.label = d.label;
    w.url = d.url;
    w.title = d.title;
    w.width = d.width;
    w.height = d.height;
    w.min_width = d.min_width;
    w.min_height = d.min_height;
    w.create = d.create;
    w.visible = d.visible;
    w.drag_drop_enabled = d.drag_drop_enabled;
    w.resizable = d.resizable;
    w.maximizable = d.maximizable;
    w.minimizable = d.minimizable;
    w.closable = d.closable;
    w.transparent = d.transparent;
    w.decorations = d.decorations;
    w.always_on_top = d.always_on_top;
    w.visible_on_all_workspaces = d.visible_on_all_workspaces;
    w.skip_taskbar = d.skip_taskbar;
    w.shadow = d.shadow;
    w.hidden_title = d.hidden_title;
    w.accept_first_mouse = d.accept_first_mouse;
    w.title_bar_style = d.title_bar_style;
    w.background_throttling = d.background_throttling;
    EXPECT_EQ(w, d);
  }
}

}  // namespace
}  // namespace murmurscope::config

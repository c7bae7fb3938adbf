/*
 * Runs the window placement functions against a headless backend whose tray, windows, monitors and
 * cursor the tests control. Each test scripts a failure or a geometry on the backend, calls the
 * function through the application handle, then checks the returned error or the window's
 * resulting state. Scripted failures stay in force until cleared with an empty value, so the order
 * of steps within a test matters. Between them the tests fix the order in which things are looked
 * up and the fallbacks used when something cannot be queried.
 */
#include "utils/window_placement.h"

#include <gtest/gtest.h>

#include "shell/core/app/tray.h"
#include "shell/headless/headless_app_fixture.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::utils {
namespace {

using shell::LogicalPosition;
using shell::PhysicalPosition;
using shell::headless::make_monitor;

class WindowPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override { app = harness.start(harness.builder()); }

  // A fatal assertion here leaves only this helper, not the calling test, which goes on without a
  // tray.
  void add_tray() {
    shell::TrayConfig config;
    config.id = std::string(kTrayIconId);
    ASSERT_TRUE(app.create_tray(std::move(config)).has_value());
  }
  // Returns the backend's window rather than the application's handle, so that tests can script
  // failures and read the position, visibility and focus.
  std::shared_ptr<shell::headless::HeadlessWindow> add_window(const std::string& label) {
    harness.open_page(app, label);
    return harness.backend->window(label);
  }

  test_support::HeadlessApp harness;
  shell::AppHandle app;
};

// The lookups run in the order tray, icon rectangle, window: each error appears only once the
// earlier obstacle is gone, so the missing window is reported last.
TEST_F(WindowPlacementTest, CoachmarkFailures) {
  EXPECT_EQ(show_tray_coachmark(app).error(), "Tray icon not found");
  add_tray();
  harness.backend->tray(kTrayIconId)->fail(shell::headless::Operation::kRect, "no tray geometry");
  EXPECT_EQ(show_tray_coachmark(app).error(), "no tray geometry");
  harness.backend->tray(kTrayIconId)->fail(shell::headless::Operation::kRect, std::nullopt);
  EXPECT_EQ(show_tray_coachmark(app).error(), "Tray coachmark window not found");
}

// The steps run as position, show, focus. A failed move therefore leaves the window hidden instead
// of showing it in the wrong place, while a failed focus leaves it visible.
TEST_F(WindowPlacementTest, CoachmarkStopsAtTheFirstFailingWindowStep) {
  add_tray();
  auto window = add_window("tray-coachmark");
  window->fail(shell::headless::Operation::kShow, "cannot show");
  EXPECT_EQ(show_tray_coachmark(app).error(), "cannot show");
  EXPECT_FALSE(window->focused);
  window->fail(shell::headless::Operation::kShow, std::nullopt);
  window->fail(shell::headless::Operation::kSetPosition, "cannot move");
  EXPECT_EQ(show_tray_coachmark(app).error(), "cannot move");
  EXPECT_FALSE(window->visible);
  window->fail(shell::headless::Operation::kSetPosition, std::nullopt);
  window->fail(shell::headless::Operation::kSetFocus, "cannot focus");
  EXPECT_EQ(show_tray_coachmark(app).error(), "cannot focus");
  EXPECT_TRUE(window->visible);
}

TEST_F(WindowPlacementTest, CoachmarkPlacedShownAndFocused) {
  harness.backend->set_monitors({make_monitor("big", {0, 0}, {2560, 1440}, 2.0)});
  add_tray();
  auto window = add_window("tray-coachmark");
  window->monitor_override = std::optional<shell::Monitor>(harness.backend->monitors()[0]);
  window->scale_override = 2.0;
  ASSERT_TRUE(show_tray_coachmark(app).has_value());
  // Without an icon place, the top-right corner under the panel: logical (964, 36) at scale 2.
  EXPECT_EQ(window->position, (PhysicalPosition{1928, 72}));
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
}

TEST_F(WindowPlacementTest, CoachmarkFallbacksWithoutMonitorOrScale) {
  add_tray();
  auto window = add_window("tray-coachmark");
  // The override holds an empty monitor, so the window reports having none rather than failing.
  // With the scale unreadable too, 1920x1080 at scale 1 is assumed: x is 1920 - 316 = 1604 and y
  // is the top margin, 36.
  window->monitor_override = std::optional<shell::Monitor>();
  window->fail(shell::headless::Operation::kScaleFactor, "unknown scale");
  ASSERT_TRUE(show_tray_coachmark(app).has_value());
  EXPECT_EQ(window->position, (PhysicalPosition{1604, 36}));
}

TEST_F(WindowPlacementTest, CoachmarkUsesTheIconRectangle) {
  add_tray();
  // The icon's centre is 1800 + 16 = 1816, so the card starts at 1666; as the icon is low on the
  // screen, the card goes above it, at 948.
  harness.backend->tray(kTrayIconId)->icon_rect =
      shell::Rect{PhysicalPosition{1800, 1040}, shell::PhysicalSize{32, 32}};
  auto window = add_window("tray-coachmark");
  ASSERT_TRUE(show_tray_coachmark(app).has_value());
  EXPECT_EQ(window->position, (PhysicalPosition{1800 + 16 - 150, 1040 - 92}));
}

TEST_F(WindowPlacementTest, MonitorBounds) {
  EXPECT_EQ(get_monitor_bounds_from_window_bounds(app).error(), "no window named 'main'");
  auto main = add_window("main");
  main->fail(shell::headless::Operation::kCurrentMonitor, "display gone");
  EXPECT_EQ(get_monitor_bounds_from_window_bounds(app).error(),
            "failed to get current monitor: display gone");
  main->fail(shell::headless::Operation::kCurrentMonitor, std::nullopt);
  // A query that succeeds but finds no monitor has its own message, distinct from a failed query.
  main->monitor_override = std::optional<shell::Monitor>();
  EXPECT_EQ(get_monitor_bounds_from_window_bounds(app).error(), "no monitor found");
  // The bounds come from the full size, not the work area: 1080 / 1.25 = 864, and the origin -1920
  // becomes -1536.
  main->monitor_override =
      std::optional<shell::Monitor>(make_monitor("left", {-1920, 0}, {1920, 1080}, 1.25, 40));
  EXPECT_EQ(get_monitor_bounds_from_window_bounds(app).value(),
            (std::array<double, 4>{-1536, 0, 1536, 864}));
}

TEST_F(WindowPlacementTest, MonitorUnderCursor) {
  test_support::LogCapture logs;
  auto left = make_monitor("left", {-1920, 0}, {1920, 1080}, 1.0);
  auto primary = make_monitor("primary", {0, 0}, {2560, 1440}, 2.0);
  // Index 1 makes the second monitor the primary, so a fallback cannot pass merely by picking the
  // first in the list.
  harness.backend->set_monitors({left, primary}, 1);
  add_window("update-manager");
  auto window = app.get_window("update-manager");

  harness.backend->set_cursor({-100, 500});
  EXPECT_EQ(place_window_under_cursor(*window), left);

  harness.backend->set_cursor({5000, 5000});  // on no monitor: the primary, without a log line
  EXPECT_EQ(place_window_under_cursor(*window), primary);
  // Has to come before the scripted failures, because the same capture collects their log lines.
  EXPECT_TRUE(logs.lines().empty());

  harness.backend->fail(shell::headless::Operation::kCursorPosition, "no pointer");
  EXPECT_EQ(place_window_under_cursor(*window), primary);
  EXPECT_TRUE(
      logs.has(log::Level::Warn, "update window: failed to query cursor position: no pointer"));
  harness.backend->fail(shell::headless::Operation::kCursorPosition, std::nullopt);

  // The cursor goes back over the left monitor, so getting the primary one proves that the failed
  // monitor list caused the fallback.
  harness.backend->set_cursor({-100, 500});
  harness.backend->fail(shell::headless::Operation::kAvailableMonitors, "monitors gone");
  EXPECT_EQ(place_window_under_cursor(*window), primary);
  EXPECT_TRUE(logs.has(log::Level::Warn,
                       "update window: failed to resolve monitor under cursor: monitors gone"));
  harness.backend->fail(shell::headless::Operation::kAvailableMonitors, std::nullopt);

  // With the cursor on no monitor, the primary one is the last resort; when that query fails too,
  // the result is empty and the log level rises from warning to error.
  harness.backend->set_cursor({5000, 5000});
  harness.backend->fail(shell::headless::Operation::kPrimaryMonitor, "no primary");
  EXPECT_EQ(place_window_under_cursor(*window), std::nullopt);
  EXPECT_TRUE(
      logs.has(log::Level::Error, "update window: failed to query primary monitor: no primary"));
  for (const auto& line : logs.lines()) EXPECT_EQ(line.target, "Murmurscope::utils");
}

}  // namespace
}  // namespace murmurscope::utils

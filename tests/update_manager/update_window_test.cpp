// The update card on the headless backend: replaced by each notification, placed at the top-right
// corner of the work area of the monitor under the cursor, dismissed and destroyed only when it
// is still the dismissed, hidden card.
#include "update_manager/update_window.h"

#include <gtest/gtest.h>

#include "shell/core/app/window.h"
#include "shell/headless/headless_app_fixture.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::update_manager {
namespace {

using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::headless::make_monitor;

class UpdateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = harness.start(harness.builder());
    harness.open_page(app, "main");  // the application ends with its last window
  }
  shell::headless::HeadlessBackend& backend() { return *harness.backend; }
  std::shared_ptr<shell::headless::HeadlessWindow> card() {
    backend().run_until_idle();
    return backend().window(kUpdateWindowLabel);
  }

  test_support::HeadlessApp harness;
  shell::AppHandle app;
};

TEST(UpdateWindowPlacement, TopRightCornerOfTheWorkArea) {
  struct Case {
    shell::Monitor monitor;
    shell::LogicalPosition corner;
  };
  const Case cases[] = {
      {make_monitor("a", {0, 0}, {1920, 1080}), {1520, 0}},
      {make_monitor("b", {0, 0}, {2880, 1620}, 1.5), {1520, 0}},
      {make_monitor("c", {0, 0}, {3840, 2160}, 2.0, 80), {1520, 0}},
      {make_monitor("d", {-2560, 0}, {2560, 1440}), {-400, 0}},
      {make_monitor("e", {1920, -1080}, {1920, 1080}), {3440, -1080}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update_window_position(c.monitor), c.corner) << *c.monitor.name;
}

TEST_F(UpdateWindowTest, EachNotificationReplacesTheCardWhichWaitsHiddenOffScreen) {
  dispatch_update_notification(app, UpdateNotificationKind::kAvailable, "2.4.0");
  auto first = card();
  ASSERT_NE(first, nullptr);
  dispatch_update_notification(app, UpdateNotificationKind::kInstalled, "2.5.0 beta+1");
  auto second = card();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->destroyed);
  EXPECT_FALSE(second->destroyed);
  EXPECT_EQ(second->config().url, "update-manager.html?kind=installed&version=2.5.0+beta%2B1");
  EXPECT_FALSE(second->visible);
  EXPECT_EQ(second->config().x, -10000);
  EXPECT_EQ(second->config().y, -10000);
}

TEST_F(UpdateWindowTest, RevealPlacesTheCardOnTheMonitorUnderTheCursor) {
  // The primary monitor, a scaled one to its right and one to its left (negative coordinates).
  backend().set_monitors({make_monitor("primary", {0, 0}, {1920, 1080}),
                          make_monitor("scaled", {1920, 0}, {2880, 1620}, 1.5),
                          make_monitor("left", {-2560, 0}, {2560, 1440})},
                         0);
  struct Case {
    PhysicalPosition cursor;
    PhysicalPosition card;
  };
  const Case cases[] = {
      {{100, 100}, {1520, 0}},
      {{2000, 500}, {1920 + 2880 - 600, 0}},
      {{-100, 50}, {-400, 0}},
      {{100, 5000}, {1520, 0}},  // on no monitor: the primary one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cursor.x) + "," + std::to_string(c.cursor.y));
    dispatch_update_notification(app, UpdateNotificationKind::kAvailable, "2.4.0");
    backend().set_cursor(c.cursor);
    reveal_update_window(app);
    auto window = card();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->position, c.card);
  }

  test_support::LogCapture logs;
  backend().set_monitors({}, std::nullopt);
  dispatch_update_notification(app, UpdateNotificationKind::kAvailable, "2.4.0");
  reveal_update_window(app);
  EXPECT_FALSE(card()->visible);
  EXPECT_TRUE(
      logs.has(log::Level::Error, "update window: no monitor available to place notification"));
}

TEST_F(UpdateWindowTest, WithoutACardRevealAndDismissDoNothing) {
  test_support::LogCapture logs;
  reveal_update_window(app);
  dismiss_update_notification(app);
  EXPECT_EQ(card(), nullptr);
  EXPECT_EQ(backend().created_window_labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(logs.messages(log::Level::Error).empty());
}

TEST_F(UpdateWindowTest, ADismissedCardIsDestroyedOnlyWhileItIsStillHiddenAndTheSame) {
  backend().set_monitors({make_monitor("primary", {0, 0}, {1920, 1080})}, 0);
  dispatch_update_notification(app, UpdateNotificationKind::kAvailable, "2.4.0");
  reveal_update_window(app);
  auto window = card();
  ASSERT_TRUE(window && window->visible);

  dismiss_update_notification(app);
  EXPECT_FALSE(window->visible);
  ASSERT_TRUE(backend().run_until([&] { return window->destroyed; }));

  // Shown again before the delayed destroy: it stays.
  dispatch_update_notification(app, UpdateNotificationKind::kAvailable, "2.4.0");
  auto shown_again = card();
  auto handle = app.get_window(kUpdateWindowLabel);
  ASSERT_NE(handle, nullptr);
  reveal_update_window(app);
  card();
  destroy_update_window(app, handle);
  EXPECT_FALSE(shown_again->destroyed);

  // A newer card built within the delay is not the dismissed one: it stays, hidden.
  dismiss_update_notification(app);
  dispatch_update_notification(app, UpdateNotificationKind::kAvailable, "2.5.0");
  auto newer = card();
  destroy_update_window(app, handle);
  EXPECT_TRUE(shown_again->destroyed);  // replaced by the newer card
  EXPECT_FALSE(newer->destroyed);
  EXPECT_FALSE(newer->visible);

  // And the dismissed card's own delayed destroy, when it runs, leaves it alone too.
  auto newer_handle = app.get_window(kUpdateWindowLabel);
  destroy_update_window(app, handle);
  EXPECT_EQ(app.get_window(kUpdateWindowLabel), newer_handle);
}

}  // namespace
}  // namespace murmurscope::update_manager

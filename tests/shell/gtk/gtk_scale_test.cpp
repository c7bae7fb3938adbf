// Monitors, the pointer and window sizes on a display that GTK draws at scale 2: physical =
// logical × 2. GDK reads GDK_SCALE once, when GTK starts, so this is a test binary of its own.
#include <gtest/gtest.h>

#include "shell/core/app/window.h"
#include "shell/gtk/gtk_test_app.h"

namespace murmurscope::shell::gtk {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::gtk;
namespace {

TEST(GtkScale, MonitorsAndWindowsReportPhysicalPixelsAtScaleTwo) {
  setenv("GDK_SCALE", "2", 1);
  auto app = TestApp::start();
  ASSERT_TRUE(app) << app.error();
  auto handle = (*app)->handle();

  auto monitors = handle.available_monitors();
  ASSERT_TRUE(monitors) << monitors.error().display();
  ASSERT_EQ(monitors->size(), 1u);
  const Monitor& monitor = monitors->front();
  EXPECT_EQ(monitor.scale_factor, 2.0);
  EXPECT_EQ(monitor.position, (PhysicalPosition{0, 0}));
  EXPECT_EQ(monitor.size, (PhysicalSize{1920, 1080}));
  EXPECT_EQ(monitor.work_area, (PhysicalRect{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(handle.primary_monitor().value(), monitor);

  // GDK names a nearest monitor for any point; the shell does not.
  EXPECT_EQ(handle.monitor_from_point({1919, 1079}).value(), monitor);
  EXPECT_EQ(handle.monitor_from_point({1920, 500}).value(), std::nullopt);
  EXPECT_EQ(handle.monitor_from_point({5000, 5000}).value(), std::nullopt);
  EXPECT_EQ(handle.monitor_from_point({-1, 0}).value(), std::nullopt);

  auto cursor = handle.cursor_position();
  ASSERT_TRUE(cursor) << cursor.error().display();
  EXPECT_EQ(cursor->x % 2, 0);
  EXPECT_EQ(cursor->y % 2, 0);

  auto window = (*app)->open_window("main", true);
  ASSERT_TRUE(window) << window.error();
  auto main = handle.get_window("main");
  EXPECT_EQ(main->scale_factor().value(), 2.0);
  EXPECT_EQ(main->inner_size().value(), (PhysicalSize{2048, 1400}));
  ASSERT_TRUE(main->set_position(PhysicalPosition{200, 100}));
  EXPECT_TRUE(pump_until(
      [&] {
        return main->outer_position().value() == PhysicalPosition{200, 100};
      },
      3s));
  EXPECT_EQ(main->current_monitor().value(), monitor);
}

}  // namespace
}  // namespace murmurscope::test_support

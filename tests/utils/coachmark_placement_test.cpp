/*
 * Pins down the arithmetic that places the tray coachmark, using hand-built monitors and icon
 * rectangles and no running application. A table of cases covers the choice between a screen
 * corner and a spot above or below the icon, including the mid-height boundary and a missing
 * monitor. A second test ties the size constants to the declared window, so that changing one
 * without the other fails. The last test checks the conversion of monitor bounds to logical units.
 */
#include "utils/coachmark_placement.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "config/declared_windows.h"

namespace murmurscope::utils {
namespace {

using shell::LogicalPosition;
using shell::LogicalSize;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::Rect;

// The work area is set to the whole monitor, so no panel or taskbar takes part in these cases.
Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                double scale) {
  Monitor m;
  m.position = {x, y};
  m.size = {width, height};
  m.work_area = {m.position, m.size};
  m.scale_factor = scale;
  return m;
}

Rect physical_rect(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  return Rect{PhysicalPosition{x, y}, PhysicalSize{w, h}};
}

struct PlacementCase {
  const char* name;
  // Empty when the tray reports no icon place; may hold physical or logical units, and only
  // physical ones are divided by the scale.
  std::optional<Rect> icon;
  double scale;
  std::optional<Monitor> monitor;
  LogicalPosition expected;
};

TEST(CoachmarkPosition, Table) {
  // Without an icon, the physical size is divided by the scale, then 316 and 136 are taken off:
  // 2560x1440 at 2 is 1280x720, giving (964, 584). With an icon, the card is centred on it, 150
  // being half its width: physical x 3000 and width 48 at 2 become 1500 + 12 - 150 = 1362. The
  // icon's top edge decides the side: 540 on a 1080-high screen puts the card 4 below the icon,
  // while 540.5 puts it 92 above that edge. Without a monitor, 1920x1080 logical is assumed
  // whatever the scale.
  const PlacementCase cases[] = {
      {"no icon, 2560x1440 at 2", std::nullopt, 2.0, monitor(0, 0, 2560, 1440, 2.0), {964, 584}},
      {"no icon, 1920x1080 at 1", std::nullopt, 1.0, monitor(0, 0, 1920, 1080, 1.0), {1604, 944}},
      {"no icon, 1920x1080 at 1.25",
       std::nullopt,
       1.25,
       monitor(0, 0, 1920, 1080, 1.25),
       {1536 - 316, 864 - 136}},
      {"no icon, monitor left of the primary: position unused",
       std::nullopt,
       1.0,
       monitor(-1920, -200, 1920, 1080, 1.0),
       {1604, 944}},
      {"no icon, no monitor", std::nullopt, 2.0, std::nullopt, {1604, 944}},
      {"no icon, no monitor, small scale: still the fixed corner",
       std::nullopt,
       1.0,
       std::nullopt,
       {1604, 944}},
      {"icon in the lower half at 2",
       physical_rect(3000, 2100, 48, 48),
       2.0,
       monitor(0, 0, 5120, 2880, 2.0),
       {1500 + 12 - 150, 1050 - 92}},
      {"icon in the lower half at 1.25",
       physical_rect(2000, 1300, 40, 40),
       1.25,
       monitor(0, 0, 2560, 1440, 1.25),
       {1600 + 16 - 150, 1040 - 92}},
      {"icon at the top (logical units)",
       Rect{LogicalPosition{800, 100}, LogicalSize{24, 24}},
       1.0,
       monitor(0, 0, 1920, 1080, 1.0),
       {800 + 12 - 150, 100 + 24 + 4}},
      {"icon exactly at mid-height counts as upper",
       Rect{LogicalPosition{100, 540}, LogicalSize{20, 20}},
       1.0,
       monitor(0, 0, 1920, 1080, 1.0),
       {100 + 10 - 150, 540 + 20 + 4}},
      {"icon just below mid-height",
       Rect{LogicalPosition{100, 540.5}, LogicalSize{20, 20}},
       1.0,
       monitor(0, 0, 1920, 1080, 1.0),
       {100 + 10 - 150, 540.5 - 92}},
      {"icon, no monitor: H is 1080",
       physical_rect(1000, 600, 32, 32),
       1.0,
       std::nullopt,
       {1000 + 16 - 150, 600 - 92}},
      {"icon on a negative monitor origin",
       physical_rect(-100, 1000, 32, 32),
       1.0,
       monitor(-1920, 0, 1920, 1080, 1.0),
       {-100 + 16 - 150, 1000 - 92}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The corner is named explicitly because leaving it out selects the top-right one, as the next
    // test relies on.
    LogicalPosition got =
        coachmark_position(c.icon, c.scale, c.monitor, FallbackCorner::BottomRight);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x);
    EXPECT_DOUBLE_EQ(got.y, c.expected.y);
  }
}

// The placement is worked out for the window the configuration declares: on a 1920-wide
// screen it ends its margin short of the right edge, and it is centred over an icon.
TEST(CoachmarkPosition, FitsTheDeclaredWindow) {
  const auto windows = config::declared_windows();
  const auto coachmark = std::ranges::find(windows, "tray-coachmark", &shell::WindowConfig::label);
  // Must stop the test here, since the iterator is dereferenced below.
  ASSERT_NE(coachmark, windows.end());
  EXPECT_EQ(coachmark->width, kCoachmarkWidth);
  EXPECT_EQ(coachmark->height, kCoachmarkHeight);

  // A missing monitor has to give the same corners as a real 1920x1080 one at scale 1.
  for (const auto& screen :
       {std::optional<Monitor>(), std::optional(monitor(0, 0, 1920, 1080, 1.0))}) {
    SCOPED_TRACE(screen ? "1920x1080 monitor" : "no monitor");
    const LogicalPosition corner =
        coachmark_position(std::nullopt, 1.0, screen, FallbackCorner::BottomRight);
    EXPECT_DOUBLE_EQ(corner.x + coachmark->width, 1920 - kCoachmarkRightMargin);
    EXPECT_DOUBLE_EQ(corner.y + coachmark->height, 1080 - kCoachmarkBottomMargin);
    // The top-right corner, under a top panel, in the upper half: its arrow points up.
    const LogicalPosition top =
        coachmark_position(std::nullopt, 1.0, screen, FallbackCorner::TopRight);
    EXPECT_DOUBLE_EQ(top.x + coachmark->width, 1920 - kCoachmarkRightMargin);
    EXPECT_DOUBLE_EQ(top.y, kCoachmarkTopMargin);
    EXPECT_LT(top.y, 1080 / 2.0);
  }
  // Linux trays tell no icon place; the coachmark goes to the top panel's corner there.
  const LogicalPosition linux_corner =
      coachmark_position(std::nullopt, 1.0, monitor(0, 0, 1920, 1080, 1.0));
  EXPECT_DOUBLE_EQ(linux_corner.y, kCoachmarkTopMargin);
  const Rect icon{LogicalPosition{800, 100}, LogicalSize{24, 24}};
  // An icon takes precedence over the corner: its centre is 800 + 24 / 2 = 812, and the card's
  // centre must match.
  const LogicalPosition below = coachmark_position(icon, 1.0, monitor(0, 0, 1920, 1080, 1.0));
  EXPECT_DOUBLE_EQ(below.x + coachmark->width / 2, 800 + 12);
}

TEST(LogicalMonitorBounds, ScalesEveryField) {
  struct Case {
    Monitor monitor;
    std::array<double, 4> expected;
  };
  // Expected values are x, y, width and height. The origin is scaled as well as the size: at 1.25,
  // -1920 becomes -1536 and 1080 becomes 864.
  const Case cases[] = {
      {monitor(-1920, 0, 1920, 1080, 1.25), {-1536, 0, 1536, 864}},
      {monitor(0, 0, 2560, 1440, 2.0), {0, 0, 1280, 720}},
      {monitor(1920, -1080, 1920, 1080, 1.0), {1920, -1080, 1920, 1080}},
  };
  for (const auto& c : cases) EXPECT_EQ(logical_monitor_bounds(c.monitor), c.expected);
}

}  // namespace
}  // namespace murmurscope::utils

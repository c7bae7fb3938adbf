// The main window's size and place as the window manager shows them: onboarding's small window
// and the sign-in window after a sign-out, each at the size its page asks for and centred on the
// screen.
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "e2e/support/e2e_test.h"

namespace murmurscope::e2e {
namespace {

using nlohmann::json;

// The display of the harness, with no panel: the work area is the whole screen.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// A frame's title bar sits above the page, so a centred frame puts the page a little lower.
constexpr int kTitleBarAllowance = 40;
// The application menu is made anew at a sign-out, and its bar can go after the window was
// centred with it: the window then ends half the bar's height (25 px) above the centre.
constexpr int kMenuBarAllowance = 13;

class WindowGeometryTest : public E2eTest {
 protected:
  // Waits until "main" shows its page at `width` × `height`, centred on the screen (its page at
  // most `above` pixels above the centre).
  void expect_centred_main(int width, int height, int above = 2) {
    json last;
    const bool placed = eventually(
        fmt::format("main is {}x{} and centred", width, height),
        [&] {
          auto window = hook_->window("main");
          if (!window || !window->contains("width")) return false;
          last = *window;
          const int x = last["x"].get<int>(), y = last["y"].get<int>();
          const int shown_width = last["width"].get<int>(),
                    shown_height = last["height"].get<int>();
          const int off_centre_x = x + shown_width / 2 - kScreenWidth / 2;
          const int off_centre_y = y + shown_height / 2 - kScreenHeight / 2;
          return shown_width == width && shown_height == height && std::abs(off_centre_x) <= 2 &&
                 off_centre_y >= -above && off_centre_y <= kTitleBarAllowance && x >= 0 && y >= 0 &&
                 x + shown_width <= kScreenWidth && y + shown_height <= kScreenHeight;
        },
        30s);
    EXPECT_TRUE(placed) << "main shows " << last.dump();
  }
};

TEST_F(WindowGeometryTest, OnboardingsWindowIsItsOwnSizeAndCentred) {
  ASSERT_TRUE(launch_and_sign_in_by_link());
  ASSERT_TRUE(element("main", "[data-step-page=\"welcome\"]", std::nullopt, 60s));
  expect_centred_main(600, 500);
}

TEST_F(WindowGeometryTest, TheSignInWindowAfterASignOutIsCentred) {
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(choose_in_tray("Sign Out"));
  ASSERT_TRUE(element("main", "button", "Continue with Google", 60s));
  expect_centred_main(1280, 800, kMenuBarAllowance);
}

}  // namespace
}  // namespace murmurscope::e2e

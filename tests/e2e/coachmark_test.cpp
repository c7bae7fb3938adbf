// The tray hint after onboarding in the real program: a Linux tray tells no icon place, so the
// hint goes to the top-right corner, under the top panel where the status icons are, and points
// up at them.
#include <string>
#include <utility>

#include "e2e/support/e2e_test.h"

namespace murmurscope::e2e {
namespace {

TEST_F(E2eTest, AfterOnboardingTheTrayHintPointsUpFromTheTopRightCorner) {
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  // The user works in the search window, then another program takes the focus: the search
  // window hides and the hint shows once.
  ASSERT_TRUE(click("search", "input", std::nullopt, 60s));
  ASSERT_TRUE(element("search", "input:focus"));
  auto other = Program::start({"/usr/bin/xmessage", "-geometry", "+100+700", "another program"},
                              {{"DISPLAY", xvfb_->display()}}, folder_->path() / "xmessage.log");
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(eventually("the hint shows", [&] { return hook_->visible("tray-coachmark"); }));
  const auto hint = hook_->window("tray-coachmark");
  ASSERT_TRUE(hint);
  // 1920 x 1080: 16 from the right edge, below a top panel, in the screen's upper half.
  EXPECT_NEAR(hint->value("x", 0.0) + hint->value("width", 0.0), 1920 - 16, 2) << hint->dump();
  EXPECT_LT(hint->value("y", 0.0), 100) << hint->dump();
  EXPECT_TRUE(element("tray-coachmark", "main[data-arrow=\"up\"]", "Open Murmurscope anytime"));
  EXPECT_FALSE(hook_->visible("search"));
  // Without a compositor the window cannot be see-through: the bubble fills it, so no box of
  // another colour frames it. The bubble's top padding is 20 px below its 12 px arrow.
  const int left = hint->value("x", 0);
  const int top = hint->value("y", 0);
  const int width = hint->value("width", 0);
  const int height = hint->value("height", 0);
  EXPECT_TRUE(eventually("the bubble fills the hint's window", [&] {
    const auto bubble = pixel(xvfb_->display(), left + width / 2, top + 20);
    if (!bubble) return false;
    for (const auto& [x, y] : {std::pair{left + 1, top + 1},
                               {left + width - 2, top + 1},
                               {left + 1, top + height - 2},
                               {left + width - 2, top + height - 2}}) {
      if (pixel(xvfb_->display(), x, y) != bubble) return false;
    }
    return true;
  }));
}

}  // namespace
}  // namespace murmurscope::e2e

// The program's menus as a user reaches them: the search window's gear opens the tray's menu over
// the window, the tray offers a quit while signed out, and a quit chosen in a menu asks before
// the program ends.
#include <algorithm>
#include <string>
#include <vector>

#include "e2e/support/e2e_test.h"

namespace murmurscope::e2e {
namespace {

using nlohmann::json;

constexpr auto kExitBound = 30s;

std::vector<std::string> labels_of(const json& menu) {
  std::vector<std::string> labels;
  for (const auto& item : menu.value("items", json::array()))
    labels.push_back(item.value("label", ""));
  return labels;
}

bool has(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

TEST_F(E2eTest, TheSearchWindowsGearOpensTheMenuAndItsQuitAsks) {
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("search", "button[aria-label=\"Settings\"]", std::nullopt, 60s));
  std::optional<json> menu;
  ASSERT_TRUE(eventually("the menu opens over the search window",
                         [&] { return (menu = popup_over("search")).has_value(); }));
  const auto labels = labels_of(*menu);
  for (const char* wanted : {"Preferences", "Murmurscope Help", "Sign Out", "Quit"})
    EXPECT_TRUE(has(labels, wanted)) << "the menu has no \"" << wanted << "\"";
  // It opens where the user clicked: over the search window, not in a corner of the screen.
  const auto search = hook_->window("search");
  ASSERT_TRUE(search);
  auto spans = [](int start, int length, int other_start, int other_length) {
    return start < other_start + other_length && other_start < start + length;
  };
  EXPECT_TRUE(spans((*menu)["x"].get<int>(), (*menu)["width"].get<int>(), (*search)["x"].get<int>(),
                    (*search)["width"].get<int>()) &&
              spans((*menu)["y"].get<int>(), (*menu)["height"].get<int>(),
                    (*search)["y"].get<int>(), (*search)["height"].get<int>()))
      << "the menu " << menu->dump() << " opened away from the search window " << search->dump();

  ASSERT_TRUE(choose_in_popup("search", "Quit"));
  std::optional<json> dialog;
  ASSERT_TRUE(
      eventually("the quit dialog shows", [&] { return (dialog = shown_dialog()).has_value(); }));
  EXPECT_EQ(dialog->value("title", ""), "Quit Murmurscope");
  EXPECT_EQ(dialog->value("text", ""), "Upcoming meetings won't be captured.");
  ASSERT_TRUE(click_dialog_button("Quit"));
  EXPECT_EQ(program_->wait_for_exit(kExitBound), std::optional<int>(0));
}

// Signed in, the application menu's bar shows in no window; its About is in the tray's menu,
// and its keys work where the bar does not show: in the search window, Ctrl+Q asks to quit and
// Ctrl+Shift+N starts a capture.
TEST_F(E2eTest, TheApplicationMenusAboutAndKeysReachTheUser) {
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(choose_in_tray("About Murmurscope"));
  std::optional<json> about;
  ASSERT_TRUE(
      eventually("the About dialog shows", [&] { return (about = shown_dialog()).has_value(); }));
  EXPECT_EQ(about->value("title", ""), "About Murmurscope");
  EXPECT_NE(about->value("text", "").find("Version "), std::string::npos) << about->dump();
  ASSERT_TRUE(click_dialog_button("_OK"));
  ASSERT_TRUE(eventually("the About dialog closes", [&] { return !shown_dialog().has_value(); }));

  ASSERT_TRUE(choose_in_tray("Open Murmurscope"));
  ASSERT_TRUE(click("search", "input", std::nullopt, 60s));
  input_->chord({"Control_L", "q"});
  std::optional<json> dialog;
  ASSERT_TRUE(
      eventually("the quit dialog shows", [&] { return (dialog = shown_dialog()).has_value(); }));
  EXPECT_EQ(dialog->value("title", ""), "Quit Murmurscope");
  ASSERT_TRUE(click_dialog_button("Cancel"));
  ASSERT_TRUE(eventually("the dialog closes", [&] { return !shown_dialog().has_value(); }));
  EXPECT_TRUE(program_->running());

  // The dialog took the focus, and the search window hides when it loses it: bring it back.
  ASSERT_TRUE(choose_in_tray("Open Murmurscope"));
  ASSERT_TRUE(click("search", "input"));
  input_->chord({"Control_L", "Shift_L", "n"});
  EXPECT_TRUE(element("main", "[data-testid=\"recording-widget\"]", std::nullopt, 60s));
  EXPECT_TRUE(eventually("the capture is made at the service",
                         [&] { return !requests("POST", "/api/v1/captures").empty(); }));
}

// Signed out, the interface gives the tray no menu: the icon's own "Quit" asks, and the answer
// ends the program.
TEST_F(E2eTest, SignedOutTheTraysQuitAsksAndEndsTheProgram) {
  program_ = launch();
  ASSERT_TRUE(program_);
  ASSERT_TRUE(element("main", "button", "Continue with Google", 90s));
  ASSERT_TRUE(choose_in_tray("Quit"));
  std::optional<json> dialog;
  ASSERT_TRUE(
      eventually("the quit dialog shows", [&] { return (dialog = shown_dialog()).has_value(); }));
  EXPECT_EQ(dialog->value("title", ""), "Quit Murmurscope");
  ASSERT_TRUE(click_dialog_button("Quit"));
  EXPECT_EQ(program_->wait_for_exit(kExitBound), std::optional<int>(0));
}

}  // namespace
}  // namespace murmurscope::e2e

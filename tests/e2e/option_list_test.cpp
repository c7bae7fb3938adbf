// A select's option list as the user sees it on the screen: on the dark onboarding page it opens
// dark, under the select, and takes the keyboard.
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support/e2e_test.h"
#include "e2e/support/popup_windows.h"

namespace murmurscope::e2e {
namespace {

constexpr const char* kLanguageSelect = ".language-select select";

// The pop-up that came since `before` and holds still, if one has.
std::optional<ScreenArea> new_popup(const std::string& display,
                                    const std::vector<ScreenArea>& before,
                                    std::optional<ScreenArea>& last) {
  std::optional<ScreenArea> found;
  for (const auto& area : popup_windows(display))
    if (std::ranges::find(before, area) == before.end() && area.height > 40) found = area;
  const bool resting = found && last == found;
  last = found;
  return resting ? found : std::nullopt;
}

TEST_F(E2eTest, LanguageListOpensDarkOnTheDarkPageAndTakesTheKeyboard) {
  ASSERT_TRUE(launch_and_sign_in_by_link());
  ASSERT_TRUE(start_setup());
  ASSERT_TRUE(element("main", "[data-permission=\"microphone\"] button", "Granted"));
  ASSERT_TRUE(element("main", "[data-permission=\"system_audio\"] button", "Granted"));
  ASSERT_TRUE(click("main", ".onboarding-footer button", "Continue"));
  ASSERT_TRUE(element("main", "[data-step-page=\"language\"]"));
  const auto select = element("main", kLanguageSelect);
  ASSERT_TRUE(select);
  ASSERT_EQ(select->value("value", ""), "en-US");
  const std::string display = xvfb_->display();

  const auto by_click = [&] { return click("main", kLanguageSelect); };
  const auto by_space = [&] {
    input_->key("space");
    return true;
  };
  const auto open_list = [&](const std::function<bool()>& open) -> std::optional<ScreenArea> {
    const auto before = popup_windows(display);
    if (!open()) return std::nullopt;
    std::optional<ScreenArea> list;
    std::optional<ScreenArea> last;
    if (!eventually("the option list shows",
                    [&] { return (list = new_popup(display, before, last)).has_value(); }))
      return std::nullopt;
    return list;
  };
  const auto shows = [&](const std::string& language, const std::string& code) {
    return eventually("the select shows " + language, [&] {
      const auto now = hook_->find("main", kLanguageSelect);
      return now && now->value("value", "") == code;
    });
  };
  const auto list_gone = [&](const ScreenArea& list) {
    return eventually("the option list goes", [&] {
      const auto now = popup_windows(display);
      return std::ranges::find(now, list) == now.end();
    });
  };

  // Dark, with light text, just under the select and at least as wide.
  auto list = open_list(by_click);
  ASSERT_TRUE(list);
  const auto png = artifacts() / "language-list.png";
  std::optional<Lightness> look;
  EXPECT_TRUE(eventually(
      "the option list is drawn dark with light text",
      [&] {
        auto seen = screenshot_area(display, *list, png);
        if (!seen) return false;
        look = *seen;
        return look->mean < 0.3 && look->lightest > 0.7;
      },
      10s))
      << "mean lightness " << (look ? look->mean : -1) << ", lightest "
      << (look ? look->lightest : -1) << " (" << png.string() << ")";
  const auto view = hook_->window("main");
  ASSERT_TRUE(view);
  const auto shown = popup_over("main");
  ASSERT_TRUE(shown) << "the list is not one of the window's pop-ups";
  std::vector<std::string> labels;
  for (const auto& item : (*shown)["items"]) labels.push_back(item.value("label", ""));
  EXPECT_EQ(labels, (std::vector<std::string>{"English", "Spanish", "French", "German", "Italian",
                                              "Portuguese", "Swedish"}));
  const int select_left =
      static_cast<int>((*select)["x"].get<double>() - (*select)["width"].get<double>() / 2);
  const int select_bottom =
      static_cast<int>((*select)["y"].get<double>() + (*select)["height"].get<double>() / 2);
  EXPECT_NEAR(list->y, select_bottom, 12);
  EXPECT_NEAR(list->x, select_left, 12);
  EXPECT_GE(list->width + 2, static_cast<int>((*select)["width"].get<double>()));

  // Escape closes it and keeps the language.
  input_->key("Escape");
  ASSERT_TRUE(list_gone(*list));
  EXPECT_EQ(element("main", kLanguageSelect)->value("value", ""), "en-US");

  // The list opens on the select's language: one down and Enter picks the next one.
  list = open_list(by_click);
  ASSERT_TRUE(list);
  input_->key("Down");
  input_->key("Return");
  ASSERT_TRUE(list_gone(*list));
  EXPECT_TRUE(shows("Spanish", "es-US"));
  EXPECT_TRUE(eventually("the language reaches the service",
                         [&] { return user().value("language_code", "") == "es-US"; }));

  // A click on an item picks it as well.
  list = open_list(by_click);
  ASSERT_TRUE(list);
  ASSERT_TRUE(choose_in_popup("main", "German"));
  ASSERT_TRUE(list_gone(*list));
  EXPECT_TRUE(shows("German", "de-DE"));

  // From the keyboard alone: the focused select opens with Space, and Up picks the one above.
  list = open_list(by_space);
  ASSERT_TRUE(list);
  input_->key("Up");
  input_->key("Return");
  ASSERT_TRUE(list_gone(*list));
  EXPECT_TRUE(shows("French", "fr-FR"));

  // Closed from the keyboard, it opens from the keyboard again.
  for (int round = 0; round < 2; ++round) {
    list = open_list(by_space);
    ASSERT_TRUE(list) << "round " << round;
    input_->key("Escape");
    ASSERT_TRUE(list_gone(*list));
  }
  EXPECT_EQ(element("main", kLanguageSelect)->value("value", ""), "fr-FR");

  // Typing a letter goes to the language it starts with.
  list = open_list(by_space);
  ASSERT_TRUE(list);
  input_->type("i");
  input_->key("Return");
  ASSERT_TRUE(list_gone(*list));
  EXPECT_TRUE(shows("Italian", "it-IT"));

  // GTK had what it needs to pop each list up (an event to grab with), and said nothing.
  std::ifstream log(log_);
  const std::string output{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  EXPECT_EQ(output.find("Gtk-CRITICAL"), std::string::npos) << output;
  EXPECT_EQ(output.find("Gtk-WARNING"), std::string::npos) << output;
}

}  // namespace
}  // namespace murmurscope::e2e

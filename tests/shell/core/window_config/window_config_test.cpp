/*
 * Feeds JSON descriptions to WindowConfig::from_json and compares the outcome with an expected
 * record, or with the key that its error should name. Absent keys are judged against a
 * default-constructed WindowConfig, and one test sends a filled record through to_json and back.
 * The tests share no state, so their order does not matter. A parsed record is read after the
 * result has been asserted to hold one, because reading an absent value would hide the error text.
 */
#include "shell/core/window_config/window_config.h"

#include <gtest/gtest.h>

namespace murmurscope::shell {
namespace {

using nlohmann::json;

TEST(WindowConfigTest, EmptyDescriptionTakesEveryAbsentDefault) {
  auto config = WindowConfig::from_json(json::object());
  ASSERT_TRUE(config.has_value()) << config.error();
  // Both sides take their defaults from WindowConfig, so a changed initialiser would still compare
  // equal here. The literal expectations that follow are what pins the actual values.
  EXPECT_EQ(*config, WindowConfig{});

  const WindowConfig& c = *config;
  EXPECT_EQ(c.label, "main");
  EXPECT_TRUE(c.create);
  EXPECT_EQ(c.url, "index.html");
  EXPECT_FALSE(c.url_is_external());
  EXPECT_EQ(c.width, 800);
  EXPECT_EQ(c.height, 600);
  EXPECT_TRUE(c.visible);
  EXPECT_TRUE(c.focus);
  EXPECT_TRUE(c.focusable);
  EXPECT_TRUE(c.drag_drop_enabled);
  EXPECT_TRUE(c.resizable && c.maximizable && c.minimizable && c.closable && c.decorations);
  EXPECT_TRUE(c.shadow);
  EXPECT_TRUE(c.allow_link_preview);
  EXPECT_TRUE(c.general_autofill_enabled);
  EXPECT_FALSE(c.center || c.fullscreen || c.transparent || c.maximized || c.always_on_top ||
               c.always_on_bottom || c.skip_taskbar || c.incognito || c.javascript_disabled);
  EXPECT_EQ(c.title, kDefaultWindowTitle);
  EXPECT_EQ(c.title_bar_style, TitleBarStyle::kVisible);
  EXPECT_EQ(c.scroll_bar_style, ScrollBarStyle::kDefault);
  // For an optional member this tests presence, not content: one that held 0 or false would still
  // count as true and fail.
  EXPECT_FALSE(c.x || c.y || c.min_width || c.max_height || c.prevent_overflow || c.theme ||
               c.devtools || c.background_color || c.background_throttling || c.parent ||
               c.data_store_identifier);
}

TEST(WindowConfigTest, InterfaceOptionsKeepWhatTheyOmitAtItsDefault) {
  // The unknown someFutureOption must not fail the parse, and the keys left out must read as in an
  // empty description.
  auto config = WindowConfig::from_json(json{{"label", "search"},
                                             {"url", "index.html?page=search"},
                                             {"decorations", false},
                                             {"someFutureOption", 42}});
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->label, "search");
  EXPECT_EQ(config->url, "index.html?page=search");
  EXPECT_FALSE(config->decorations);
  EXPECT_EQ(config->width, 800);
  EXPECT_EQ(config->height, 600);
  EXPECT_TRUE(config->visible);
}

TEST(WindowConfigTest, TitleBarStyleIgnoresCaseAndFallsBackToVisible) {
  // An unrecognised word falls back to kVisible here, whereas theme or scrollBarStyle reject one.
  // A value that is not a string, such as 3, is still an error, as the next test shows.
  const std::pair<const char*, TitleBarStyle> cases[] = {
      {"Overlay", TitleBarStyle::kOverlay},         {"OVERLAY", TitleBarStyle::kOverlay},
      {"transparent", TitleBarStyle::kTransparent}, {"Visible", TitleBarStyle::kVisible},
      {"sideways", TitleBarStyle::kVisible},        {"", TitleBarStyle::kVisible},
  };
  for (const auto& [text, expected] : cases) {
    auto config = WindowConfig::from_json(json{{"titleBarStyle", text}});
    ASSERT_TRUE(config.has_value()) << text;
    EXPECT_EQ(config->title_bar_style, expected) << text;
  }
}

TEST(WindowConfigTest, WrongTypesAreErrorsNamingTheKey) {
  // Values are not coerced: "800" is no number, 1 is no boolean, and an explicit null for visible
  // is not the same as leaving it out. Right types can fail too: 300 does not fit a colour byte,
  // and three bytes are too few for the 16-byte identifier. The expected keys include their
  // quotes, so "width" cannot match inside "minWidth".
  const std::pair<json, const char*> cases[] = {
      {json{{"width", "800"}}, "\"width\""},
      {json{{"visible", 1}}, "\"visible\""},
      {json{{"visible", nullptr}}, "\"visible\""},
      {json{{"title", false}}, "\"title\""},
      {json{{"minWidth", "840"}}, "\"minWidth\""},
      {json{{"theme", "sepia"}}, "\"theme\""},
      {json{{"backgroundThrottling", "sometimes"}}, "\"backgroundThrottling\""},
      {json{{"scrollBarStyle", "thin"}}, "\"scrollBarStyle\""},
      {json{{"backgroundColor", "red"}}, "\"backgroundColor\""},
      {json{{"backgroundColor", json::array({1, 2, 300})}}, "\"backgroundColor\""},
      {json{{"dataStoreIdentifier", json::array({1, 2, 3})}}, "\"dataStoreIdentifier\""},
      {json{{"preventOverflow", "yes"}}, "\"preventOverflow\""},
      {json{{"titleBarStyle", 3}}, "\"titleBarStyle\""},
      {json{{"label", "has space"}}, "\"label\""},
      {json{{"label", ""}}, "\"label\""},
  };
  for (const auto& [input, key] : cases) {
    auto config = WindowConfig::from_json(input);
    ASSERT_FALSE(config.has_value()) << input.dump();
    EXPECT_NE(config.error().find(key), std::string::npos) << config.error();
  }
  // A root that is not an object has no key to name, so just the failure is checked.
  EXPECT_FALSE(WindowConfig::from_json(json::array()).has_value());
}

TEST(WindowConfigTest, ColoursReadInEveryWrittenForm) {
  // Forms without alpha become opaque, and the short form doubles its digits: in "#fff" each f
  // becomes ff, which is 255.
  const std::pair<json, Color> cases[] = {
      {"#102030", Color{0x10, 0x20, 0x30, 0xff}},
      {"#10203040", Color{0x10, 0x20, 0x30, 0x40}},
      {"#fff", Color{255, 255, 255, 255}},
      {json::array({1, 2, 3}), Color{1, 2, 3, 255}},
      {json::array({1, 2, 3, 4}), Color{1, 2, 3, 4}},
      {json{{"red", 9}, {"green", 8}, {"blue", 7}, {"alpha", 6}}, Color{9, 8, 7, 6}},
  };
  for (const auto& [input, expected] : cases) {
    auto config = WindowConfig::from_json(json{{"backgroundColor", input}});
    ASSERT_TRUE(config.has_value()) << input.dump() << ": " << config.error();
    // An empty optional never equals a plain Color, so this also fails if the colour was dropped.
    EXPECT_EQ(config->background_color, expected) << input.dump();
  }
}

TEST(WindowConfigTest, JsonFormReadsBackToTheSameRecord) {
  WindowConfig c;
  c.label = "feedback";
  c.url = "https://example.com/page?x=1";
  c.x = 10.5;
  c.min_width = 300;
  c.prevent_overflow = PreventOverflowMargin{12, 34};
  c.theme = Theme::kDark;
  c.title_bar_style = TitleBarStyle::kOverlay;
  c.traffic_light_position = LogicalPosition{4, 5};
  c.window_effects = WindowEffectsConfig{{"blur"}, "active", 8.0, Color{1, 2, 3, 4}};
  // Set to false is not the same as unset, so the written form has to keep the two apart.
  c.devtools = false;
  c.background_color = Color{5, 6, 7, 8};
  c.background_throttling = BackgroundThrottling::kSuspend;
  c.data_store_identifier =
      std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  c.scroll_bar_style = ScrollBarStyle::kFluentOverlay;
  c.visible = false;

  json written = c.to_json();
  // Counts the top-level keys. There are far more than the members set above, so members left at
  // their defaults are written as well. A change to the set of written keys has to change this
  // number.
  EXPECT_EQ(written.size(), 61u);
  EXPECT_EQ(written["titleBarStyle"], "Overlay");
  EXPECT_EQ(written["scrollBarStyle"], "fluentOverlay");
  auto read = WindowConfig::from_json(written);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, c);
  EXPECT_TRUE(read->url_is_external());

  // Members that are unset must come back unset, which the filled record above shows for just some
  // of them.
  auto defaults = WindowConfig::from_json(WindowConfig{}.to_json());
  ASSERT_TRUE(defaults.has_value()) << defaults.error();
  EXPECT_EQ(*defaults, WindowConfig{});
}

}  // namespace
}  // namespace murmurscope::shell

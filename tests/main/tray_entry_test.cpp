/*
 * Runs the application against a headless backend and checks its tray icon, second-launch
 * handling, deep links and set-up. Fake tray events, menu choices and launch arguments go in
 * through the backend. What comes out is read from recorded app events, window flags, shown
 * dialogs and exit codes. Work may be queued, so the tests drive the loop with run_until_idle or
 * run_until before judging a result. The TrayEntryTest cases share one started app per test, while
 * the SetupApp tests start their own so that they can alter the surroundings first.
 */
#include "main/tray_entry.h"

#include <gtest/gtest.h>

#include "auth_manager/auth_manager.h"
#include "logging/meeting_log.h"
#include "main/main_app_fixture.h"
#include "main/setup_app.h"
#include "shell/core/app/tray.h"
#include "support/event_recorder/event_recorder.h"
#include "support/log_capture/log_capture.h"
#include "transcript_uploader/transcript_uploader.h"
#include "update_manager/update_manager.h"

namespace murmurscope::main {
namespace {

using shell::MouseButton;
using shell::MouseButtonState;
using shell::TrayEvent;
using test_support::EventRecorder;
using test_support::MainApp;

// Starts a fresh app for each test and keeps its fake tray and an event recorder at hand. The fake
// tray is the backend's side of the icon: tests inject events there and read the menu that the app
// has set.
class TrayEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start comes first: the tray lookup and the recorder below both depend on what it sets
    // up.
    app = main.start();
    tray = main.harness.backend->tray(kTrayIconId);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use tray
    // without checking it again.
    ASSERT_NE(tray, nullptr);
    // The recorder listens for these three names alone, which lets SecondLaunchArguments compare
    // the whole event list for equality.
    recorder = std::make_unique<EventRecorder>(
        app, std::initializer_list<std::string_view>{kTrayLeftClickEvent, "deep-link://new-url",
                                                     "deep-link-received"});
  }
  // Counts tray click events since the last clear(). The comparison yields a bool, which adds 1
  // for a match and 0 otherwise, so deep-link events in the same list do not affect the total.
  std::size_t clicks() const {
    std::size_t count = 0;
    for (const auto& [name, payload] : recorder->events()) count += name == kTrayLeftClickEvent;
    return count;
  }

  // Members are destroyed in reverse order, so the recorder goes before the app handle it was
  // built from, and the app's owner goes last.
  MainApp main;
  shell::AppHandle app;
  std::shared_ptr<shell::headless::FakeTray> tray;
  std::unique_ptr<EventRecorder> recorder;
};

// Only one combination of kind, button and state may emit. The other rows mostly change one part
// of it, so a handler that forgot to test that part would fail on its row.
TEST_F(TrayEntryTest, OnlyALeftReleaseEmits) {
  struct Case {
    TrayEvent::Kind kind;
    MouseButton button;
    MouseButtonState state;
    bool emits;
  };
  // The double click and the pointer events carry the left button and the up state on purpose: the
  // kind alone has to rule them out.
  const Case cases[] = {
      {TrayEvent::Kind::kClick, MouseButton::kLeft, MouseButtonState::kUp, true},
      {TrayEvent::Kind::kClick, MouseButton::kLeft, MouseButtonState::kDown, false},
      {TrayEvent::Kind::kClick, MouseButton::kRight, MouseButtonState::kUp, false},
      {TrayEvent::Kind::kClick, MouseButton::kMiddle, MouseButtonState::kUp, false},
      {TrayEvent::Kind::kDoubleClick, MouseButton::kLeft, MouseButtonState::kUp, false},
      {TrayEvent::Kind::kEnter, MouseButton::kLeft, MouseButtonState::kUp, false},
      {TrayEvent::Kind::kMove, MouseButton::kLeft, MouseButtonState::kUp, false},
      {TrayEvent::Kind::kLeave, MouseButton::kLeft, MouseButtonState::kUp, false},
  };
  for (const auto& c : cases) {
    // Without this, the click from the first row would still be counted in the rows that expect
    // none.
    recorder->clear();
    TrayEvent event;
    event.kind = c.kind;
    event.button = c.button;
    event.state = c.state;
    tray->inject(event);
    // Lets queued work finish before counting; otherwise an expected zero could simply mean that
    // the event had not arrived yet.
    main.harness.backend->run_until_idle();
    EXPECT_EQ(clicks(), c.emits ? 1u : 0u)
        << int(c.kind) << "/" << int(c.button) << "/" << int(c.state);
  }
}

// A release brings the main window forward only if it is visible and its page path starts with an
// auth or onboarding prefix. The click event goes out either way, so each row expects exactly one
// click whatever happens to the focus.
TEST_F(TrayEntryTest, LeftReleaseFocusesMainOnSignInPages) {
  struct Case {
    const char* url;
    bool visible;
    bool focuses;
  };
  // The prefix is matched at the start of the path: "/meetings/auth" contains the word but does
  // not focus. The last row repeats the first address with a hidden window, which shows that
  // visibility is a condition of its own.
  const Case cases[] = {
      {"app://localhost/auth/signin", true, true},
      {"app://localhost/auth", true, true},
      {"app://localhost/onboarding/welcome", true, true},
      {"app://localhost/", true, false},
      {"app://localhost/authx", true, true},  // a plain prefix, as written
      {"app://localhost/meetings/auth", true, false},
      {"app://localhost/auth/signin", false, false},
  };
  auto window = main.harness.backend->window("main");
  for (const auto& c : cases) {
    recorder->clear();
    window->page().push_state(c.url);
    window->visible = c.visible;
    // Cleared for each row, since a focus gained in an earlier row would otherwise make a later
    // "no focus" row fail.
    window->focused = false;
    // A default-built TrayEvent already stands for a left-button release, as the single click
    // expected below confirms.
    TrayEvent release;
    tray->inject(release);
    main.harness.backend->run_until_idle();
    EXPECT_EQ(window->focused, c.focuses) << c.url;
    EXPECT_EQ(clicks(), 1u) << c.url;
  }
  // Without a "main" window the click is still reported.
  ASSERT_TRUE(app.get_window("main")->destroy().has_value());
  // Lets the window's removal run to its end before the next release is injected.
  main.harness.backend->run_until_idle();
  recorder->clear();
  tray->inject(TrayEvent{});
  main.harness.backend->run_until_idle();
  EXPECT_EQ(clicks(), 1u);
}

// Signed out or in onboarding the interface gives the icon no menu: its own "Quit" still asks
// and, confirmed, ends the program; the interface's menu takes its place and gives it back.
TEST_F(TrayEntryTest, WithoutTheInterfacesMenuTheIconOffersAQuitThatAsks) {
  ASSERT_TRUE(tray->menu.has_value());
  ASSERT_EQ(tray->menu->items.size(), 1u);
  EXPECT_EQ(tray->menu->items[0].text, "Quit");

  // The answer is queued before the menu choice, so it is ready when the dialog opens. False
  // stands for declining.
  main.harness.backend->queue_dialog_answer(false);
  ASSERT_TRUE(tray->choose("quit"));
  // Waits for the dialog itself, not for idleness, because the choice only starts the question.
  ASSERT_TRUE(main.harness.backend->run_until(
      [&] { return !main.harness.backend->shown_dialogs().empty(); },
      std::chrono::milliseconds(5000)));
  EXPECT_EQ(main.harness.backend->shown_dialogs().back().title, "Quit Murmurscope");
  EXPECT_EQ(main.harness.backend->shown_dialogs().back().text,
            "Upcoming meetings won't be captured.");
  // Declining must leave the program running, so no exit code has been recorded.
  EXPECT_TRUE(main.harness.codes().empty());

  auto icon = app.tray_by_id(kTrayIconId);
  ASSERT_TRUE(icon);
  shell::NativeMenuItem open;
  open.id = "interface-item";
  open.text = "Preferences";
  // Set through the app's own tray handle, the route an interface menu takes, and not on the fake
  // directly.
  ASSERT_TRUE(icon->set_menu(shell::NativeMenu{{open}}, [](std::uint64_t) {}));
  // choose() reports false because the replaced menu holds only "interface-item"; the built-in
  // entry is gone while the other menu is in place.
  EXPECT_FALSE(tray->choose("quit"));
  // Passing no menu does not leave the icon bare: the built-in one-item menu comes back.
  ASSERT_TRUE(icon->set_menu(std::nullopt, {}));
  ASSERT_TRUE(tray->menu.has_value());
  EXPECT_EQ(tray->menu->items[0].text, "Quit");

  // The same choice with a confirming answer now ends the program with code 0, which also shows
  // that the restored entry still works.
  main.harness.backend->queue_dialog_answer(true);
  ASSERT_TRUE(tray->choose("quit"));
  ASSERT_TRUE(main.run_until_exit());
  EXPECT_EQ(main.harness.codes(), std::vector<int>{0});
}

// A second launch always reports a tray click, and passes on a deep link only when exactly one
// argument follows the program name and it has one of the two app schemes.
TEST_F(TrayEntryTest, SecondLaunchArguments) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> deep_link;
  };
  const Case cases[] = {
      {{"murmurscope"}, std::nullopt},
      {{"murmurscope", "murmurscope://app/open"}, "murmurscope://app/open"},
      {{"murmurscope", "lumivex://app/x?y=1"}, "lumivex://app/x?y=1"},
      {{"murmurscope", "murmurscope://a", "murmurscope://b"}, std::nullopt},
      {{"murmurscope", "https://example.com/"}, std::nullopt},
      {{"murmurscope", "::not a url"}, std::nullopt},
  };
  for (const auto& c : cases) {
    recorder->clear();
    ASSERT_TRUE(main.harness.backend->fake_single_instance().notify(c.args, "/tmp"));
    // The click is the last event expected, so once it is counted a deep link sent before it is
    // already in the list. A time-out is not checked here because the comparison below would fail
    // anyway.
    main.harness.backend->run_until([&] { return clicks() == 1; }, std::chrono::milliseconds(2000));
    auto events = recorder->events();
    std::vector<std::pair<std::string, std::string>> expected;
    if (c.deep_link)
      expected.emplace_back("deep-link://new-url", nlohmann::json::array({*c.deep_link}).dump());
    expected.emplace_back(std::string(kTrayLeftClickEvent), "null");
    EXPECT_EQ(events, expected) << (c.args.size() > 1 ? c.args[1] : "no argument");
  }
}

// Calls the deep-link handler directly with raw payloads and watches for "deep-link-received",
// which is expected only for a link with the path "/token" and a token parameter.
TEST_F(TrayEntryTest, DeepLinkPayloads) {
  struct Case {
    const char* payload;
    bool signs_in;
  };
  // Three payload shapes are accepted: a JSON array, a JSON string and bare text. In the last row
  // the first link has no token, so the handler has to look further along the array to find "t2".
  const Case cases[] = {
      {R"(["murmurscope://app/token?token=abc"])", true},
      {R"("lumivex://x/token?token=abc")", true},
      {"murmurscope://app/token?token=abc", true},
      {R"(["murmurscope://app/other?token=abc"])", false},
      {R"(["murmurscope://app/token"])", false},
      {R"(["murmurscope://app/open", "murmurscope://app/token?token=t2"])", true},
  };
  for (const auto& c : cases) {
    // Each link finds an anonymous session: a link while signed in is ignored silently.
    app.state<auth_manager::AuthManager>()->clear_persisted_token();
    recorder->clear();
    on_deep_link_url(app, c.payload);
    // A positive row returns as soon as the event arrives, so its ten seconds are only an upper
    // bound. A negative row has to wait out its full 300 ms, which is why that limit is short.
    bool received = main.harness.backend->run_until(
        [&] {
          for (const auto& [name, payload] : recorder->events()) {
            if (name == "deep-link-received") return true;
          }
          return false;
        },
        std::chrono::milliseconds(c.signs_in ? 10000 : 300));
    EXPECT_EQ(received, c.signs_in) << c.payload;
  }
}

// Checks what a normal start leaves behind: registered services, a tray icon with an image but no
// tooltip, and one registration covering both link schemes.
TEST(SetupApp, ServicesAreRegisteredOnceAndTheTrayExists) {
  MainApp main;
  auto app = main.start();
  EXPECT_NE(app.try_state<logging::MeetingLogManager>(), nullptr);
  EXPECT_NE(app.try_state<auth_manager::AuthManager>(), nullptr);
  EXPECT_NE(app.try_state<transcript_uploader::SharedTranscriptUploader>(), nullptr);
  EXPECT_NE(app.try_state<transcriber::SharedTranscriber>(), nullptr);
  auto updates = app.try_state<update_manager::UpdateManager>();
  ASSERT_NE(updates, nullptr);
  // A type can be managed once; offering a second instance returns false instead of replacing the
  // first.
  EXPECT_FALSE(app.manage(std::make_shared<transcriber::SharedTranscriber>()));
  EXPECT_EQ(app.state<update_manager::UpdateManager>(), updates);
  EXPECT_TRUE(updates->manifest_url().has_value());

  auto tray = main.harness.backend->tray(kTrayIconId);
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->icon.has_value());
  EXPECT_FALSE(tray->tooltip.has_value());
  auto registrations = main.harness.backend->recording_deep_links().registrations();
  // Both schemes belong to one registration call, not to one call each.
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0], (std::vector<std::string>{"murmurscope", "lumivex"}));
}

TEST(SetupApp, TheShellsPagePluginsAndLogOnStartAnswerTheMainWindow) {
  MainApp main;
  auto app = main.start();
  auto* page = main.harness.backend->page("main");
  ASSERT_NE(page, nullptr);
  auto window = main.harness.backend->window("main");
  // The window starts hidden, so the visibility checked after the call can only come from "show".
  ASSERT_FALSE(window->visible);
  EXPECT_EQ(page->call("plugin:window|show"), (shell::Reply{true, "null"}));
  EXPECT_TRUE(window->visible);

  // The generated window icon, as a resource the page can read.
  auto icon = page->call("plugin:app|default_window_icon");
  ASSERT_TRUE(icon.has_value());
  ASSERT_TRUE(icon->ok) << icon->json;
  // The icon reply is a resource id in JSON, not image data. It is parsed and handed back as "rid"
  // to ask a second plugin for the size.
  auto size =
      page->call("plugin:image|size", nlohmann::json{{"rid", nlohmann::json::parse(icon->json)}});
  EXPECT_EQ(size, (shell::Reply{true, R"({"height":32,"width":32})"}));

  // Log-on start goes through the backend's facility.
  EXPECT_EQ(page->call("plugin:autostart|enable"), (shell::Reply{true, "null"}));
  EXPECT_TRUE(main.harness.backend->fake_autostart().enabled());
}

// A refused scheme registration is reported in the log but is not fatal: the tray still appears
// and no exit code is recorded.
TEST(SetupApp, AFailedDeepLinkRegistrationIsLoggedAndSetUpGoesOn) {
  test_support::LogCapture logs;
  MainApp main;
  // Has to be set before start(), since the registration takes place during set-up.
  main.harness.backend->recording_deep_links().fail_with("no handler folder");
  auto app = main.start();
  EXPECT_TRUE(
      logs.has(log::Level::Error, "Failed to register deep link schemes: no handler folder"));
  EXPECT_NE(main.harness.backend->tray(kTrayIconId), nullptr);
  // This message may come after start() has returned, so the loop runs until it is logged. Seeing
  // it shows that set-up went on past the failed registration.
  EXPECT_TRUE(main.harness.backend->run_until([&] {
    // This app is given no detection backends.
    return logs.has(log::Level::Error,
                    "Failed to start meeting detection: the detection services are not all "
                    "available");
  }));
  EXPECT_TRUE(main.harness.codes().empty());
}

// Unlike a failed link registration, a missing tray image is fatal: the program ends with code
// 101, with no tray and no window created.
TEST(SetupApp, AMissingTrayImageStopsTheStart) {
  MainApp main;
  // Points at a folder that holds no image, and must be changed before the start reads it.
  main.resource_dir = main.root / "no-resources";
  main.start(false);
  main.harness.backend->run_until_idle();
  EXPECT_EQ(main.harness.codes(), std::vector<int>{101});
  EXPECT_TRUE(main.harness.backend->created_window_labels().empty());
  EXPECT_EQ(main.harness.backend->tray(kTrayIconId), nullptr);
}

}  // namespace
}  // namespace murmurscope::main

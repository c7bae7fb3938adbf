/*
 * Calls commands from a headless page and compares the answers, mostly as exact JSON text, so
 * wording and number format count. Most tests share a fixture that starts the whole app and takes
 * its "main" page; the last two work with an app without services and with the bare list of
 * command names. Commands that need several steps, such as the Google sign-in, are invoked without
 * waiting, and the test then runs the backend's loop until the awaited effect shows. Dialog
 * answers and opener failures are set before the call that uses them.
 */
#include "main/invoke_handler.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "main/main_app_fixture.h"
#include "net/http_client/http_client.h"
#include "net/url/form.h"
#include "net/url/url_split.h"

namespace murmurscope::main {
namespace {

using nlohmann::json;
using shell::Reply;
using test_support::BoundReportingClient;
using test_support::MainApp;

Reply resolved(const json& value) { return Reply{true, value.dump()}; }
// The error is itself JSON, so a text such as blank is compared with its quotes, as "blank".
Reply rejected(std::string_view text) { return Reply{false, json(text).dump()}; }

// Every test gets its own app, so a token set in one is not seen by the next.
class InvokeHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = main.start();
    // The page is looked up after the start, and the assertion stops a test before it uses a null
    // pointer. The fixture only borrows it.
    page = main.harness.backend->page("main");
    ASSERT_NE(page, nullptr);
  }
  std::optional<Reply> call(const std::string& command,
                            shell::InvokePayload payload = json::object()) {
    return page->call(command, std::move(payload));
  }

  // Declared first and so destroyed last, after the app handle that it gave out.
  MainApp main;
  shell::AppHandle app;
  shell::headless::FakePage* page = nullptr;
};

// Runs the table from top to bottom on one app, so the order of the rows matters: the first
// auth_get_header answers null, the last one carries the token set just before it.
// start_audio_capture has to come before that token, because its expected answer is the refusal
// without a session.
TEST_F(InvokeHandlerTest, AnswersOfTheCommandsWithBodies) {
  struct Case {
    const char* command;
    json args;
    Reply expected;
  };
  // The monitor bounds are written as 0.0 and 1920.0 because the text is compared: integers would
  // give 0 and 1920, a different answer. The token row also shows trimming: "  abc  " comes back
  // as "Bearer abc".
  const Case cases[] = {
      {"auth_clear", json::object(), resolved({{"status", "anonymous"}})},
      {"auth_sign_out", json::object(), resolved({{"status", "anonymous"}})},
      {"auth_get_state", json::object(), resolved({{"status", "anonymous"}})},
      {"auth_get_header", json::object(), resolved(nullptr)},
      {"open_dev_tools", json::object(),
       rejected("DevTools are not enabled in this build. Rebuild with --features enable-devtools")},
      {"convert_search_window_to_panel", {{"ignored", 1}}, resolved(nullptr)},
      {"get_pending_update_version", json::object(), resolved(nullptr)},
      {"is_update_mandatory", json::object(), resolved(false)},
      {"install_pending_update", json::object(), resolved(nullptr)},
      {"show_update_notification",
       {{"kind", "installed"}, {"version", "2.4.0"}},
       resolved(nullptr)},
      {"show_update_notification", {{"kind", nullptr}}, resolved(nullptr)},
      {"reveal_update_window", json::object(), resolved(nullptr)},
      {"dismiss_update_notification", json::object(), resolved(nullptr)},
      {"get_monitor_bounds_from_window_bounds", json::object(),
       resolved(json::array({0.0, 0.0, 1920.0, 1080.0}))},
      {"show_tray_coachmark", json::object(), resolved(nullptr)},
      {"check_microphone_permission", json::object(), resolved(false)},
      {"check_system_audio_permission", json::object(), resolved(true)},
      {"request_microphone_permission", json::object(), resolved(nullptr)},
      {"request_system_audio_permission", json::object(), resolved(nullptr)},
      {"start_audio_capture",
       {{"initiator", "user"},
        {"capture_id", "c-1"},
        {"recorder_id", "r-1"},
        {"wav_dirname", "/nonexistent"},
        {"language", nullptr}},
       rejected("Cannot start audio capture without authenticated session")},
      {"stop_audio_capture",
       {{"wav_dirname", "ignored"}},
       resolved({{"capture_id", ""}, {"device_info", nullptr}, {"sentences", json::array()}})},
      {"auth_set_token", {{"token", "  abc  "}}, resolved({{"status", "authenticated"}})},
      {"auth_get_header", json::object(), resolved({{"Authorization", "Bearer abc"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto reply = call(c.command, c.args);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, c.expected);
  }
  // The coachmark command answered a plain null, so its real effect is checked here, on the
  // window.
  EXPECT_TRUE(main.harness.backend->window("tray-coachmark")->visible);
}

// Each refusal names the command and the argument, then the reason. The rows cover a missing key,
// a wrong type, null, and a bytes payload where a named value is needed.
TEST_F(InvokeHandlerTest, ArgumentErrors) {
  struct Case {
    const char* command;
    shell::InvokePayload payload;
    std::string expected;
  };
  // The blank token has the right type, so it gets past the argument check and is refused with a
  // message of its own. A request may also be an array of its four fields in order: three values
  // give the length error, and the sign-in test with a failing browser passes all four.
  const Case cases[] = {
      {"auth_set_token", json::object(),
       "invalid args `token` for command `auth_set_token`: command auth_set_token missing required "
       "key token"},
      {"auth_set_token", json{{"token", 5}},
       "invalid args `token` for command `auth_set_token`: invalid type: integer `5`, expected a "
       "borrowed string"},
      {"auth_set_token", json{{"token", nullptr}},
       "invalid args `token` for command `auth_set_token`: invalid type: null, expected a borrowed "
       "string"},
      {"auth_set_token", std::vector<std::uint8_t>{1, 2, 3},
       "invalid args `token` for command `auth_set_token`: command auth_set_token expected a value "
       "for key token but "
       "the IPC call used a bytes payload"},
      {"auth_set_token", json{{"token", "   "}}, "auth token cannot be blank"},
      {"show_update_notification", json{{"version", 5}},
       "invalid args `version` for command `show_update_notification`: invalid type: integer "
       "`5`, expected a string"},
      {"start_google_oauth", json::object(),
       "invalid args `request` for command `start_google_oauth`: command start_google_oauth "
       "missing required key "
       "request"},
      {"start_google_oauth", std::vector<std::uint8_t>{1},
       "invalid args `request` for command `start_google_oauth`: command start_google_oauth "
       "expected a value for key "
       "request but the IPC call used a bytes payload"},
      {"start_google_oauth", json{{"request", "c"}},
       "invalid args `request` for command `start_google_oauth`: invalid type: string \"c\", "
       "expected struct "
       "GoogleSignInRequest"},
      {"start_google_oauth", json{{"request", nullptr}},
       "invalid args `request` for command `start_google_oauth`: invalid type: null, expected "
       "struct "
       "GoogleSignInRequest"},
      {"start_google_oauth",
       json{{"request", {{"client_id", "c"}, {"scope", "s"}, {"state", "x"}}}},
       "invalid args `request` for command `start_google_oauth`: missing field "
       "`include_granted_scopes`"},
      {"start_google_oauth",
       json{{"request",
             {{"client_id", "c"}, {"scope", 1}, {"include_granted_scopes", true}, {"state", "x"}}}},
       "invalid args `request` for command `start_google_oauth`: invalid type for `scope`: "
       "expected a string"},
      {"start_google_oauth", json{{"request", json::array({"c", "s", true})}},
       "invalid args `request` for command `start_google_oauth`: invalid length 3, expected 4 "
       "values"},
  };
  // The cases only need a refusal each, so unlike the answers table their order does not matter.
  for (const auto& c : cases) {
    auto reply = call(c.command, c.payload);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, rejected(c.expected));
  }
  // An argument error starts no sign-in.
  EXPECT_TRUE(main.harness.backend->recording_opener().calls().empty());
  // Commands that read no page argument take a bytes payload as well.
  EXPECT_EQ(call("auth_get_state", std::vector<std::uint8_t>{1}),
            resolved({{"status", "anonymous"}}));
}

// Names must match exactly. A capital letter, a trailing space, an added digit and the empty name
// each miss, and the answer repeats the name as it was sent.
TEST_F(InvokeHandlerTest, UnknownNamesAreLeftToTheShell) {
  for (std::string name :
       {"Auth_clear", "auth_clear ", "AUTH_GET_STATE", "confirm_quit2", "", "greet"}) {
    auto reply = call(name);
    ASSERT_TRUE(reply.has_value()) << name;
    EXPECT_EQ(*reply, rejected(fmt::format("Command {} not found", name)));
  }
}

TEST_F(InvokeHandlerTest, ConcurrentTaskCallsAreAllAnswered) {
  auto first = page->invoke("auth_get_state");
  auto second = page->invoke("auth_get_state");
  // Both calls are started before the loop runs, so they are pending together. The replies are
  // counted first, and the futures are read once both are in.
  ASSERT_TRUE(main.harness.backend->run_until([&] { return page->replies().size() >= 2; }));
  EXPECT_EQ(first.get(), resolved({{"status", "anonymous"}}));
  EXPECT_EQ(second.get(), resolved({{"status", "anonymous"}}));
}

// The browser is played by a plain HTTP client against the command's own callback server.
TEST_F(InvokeHandlerTest, GoogleSignInThroughTheShellOpenerAndTheCallbackServer) {
  // Listening starts before the command, so the message it sends at the end cannot be missed.
  ASSERT_TRUE(page->listen("message").has_value());
  auto& opener = main.harness.backend->recording_opener();
  auto answer = page->invoke("start_google_oauth", json{{"request",
                                                         {{"client_id", "client-7"},
                                                          {"scope", "openid email"},
                                                          {"include_granted_scopes", false},
                                                          {"state", "nonce-9"}}}});
  // The command stays unanswered while it waits for the browser, so the test waits for the opened
  // address and not for the reply.
  ASSERT_TRUE(main.harness.backend->run_until([&] { return !opener.calls().empty(); }));
  auto opened = opener.calls().front();
  EXPECT_EQ(opened.kind, shell::headless::RecordingOpener::Call::Kind::kUrl);
  EXPECT_TRUE(opened.target.starts_with(config::settings().oauth_authorize_url +
                                        "?response_type=code&client_id=client-7&"))
      << opened.target;
  std::string redirect_uri;
  // The callback address carries a port that the test cannot know beforehand, so it is read back
  // out of the opened address. parse_form also undoes the percent encoding, which makes the value
  // usable as a URL.
  for (auto& [key, value] : net::parse_form(net::split_url(opened.target)->query.value_or(""))) {
    if (key == "redirect_uri") redirect_uri = value;
  }
  ASSERT_TRUE(redirect_uri.starts_with("http://127.0.0.1:")) << redirect_uri;

  auto browser = net::make_http_client({});
  ASSERT_TRUE(browser.has_value());
  // The visit runs on the app's runtime while this thread keeps the backend's loop going. Waiting
  // on the future directly would stop that loop in the middle of the sign-in.
  auto visit = app.runtime().spawn_future(
      (*browser)->request({.url = redirect_uri + "?code=c%2F1&state=nonce-9"}));
  ASSERT_TRUE(main.harness.backend->run_until(
      [&] { return visit.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(10)));
  auto visited = visit.get();
  ASSERT_TRUE(visited.has_value()) << visited.error().debug();
  EXPECT_EQ(visited->status, 200);
  // The page shown to the browser must mention the success address on the configured web domain.
  EXPECT_NE(visited->body.find("https://" + config::settings().web_domain + "/auth/success"),
            std::string::npos);

  ASSERT_TRUE(main.harness.backend->run_until(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(10)));
  // The key order of the answer is part of the contract.
  EXPECT_EQ(answer.get(), (Reply{true, R"({"success":true,"error":null})"}));
  // The code went in as c%2F1 and must reach the page decoded, as c/1. The state is the one given
  // in the request, and the redirect address is the one the browser was sent to.
  auto messages = page->events_named("message");
  ASSERT_EQ(messages.size(), 1u);
  // Compared as parsed JSON, so the order of keys is free here, unlike in the answer above.
  EXPECT_EQ(
      json::parse(messages[0].payload),
      (json{{"type", "google_oauth_code"},
            {"payload", {{"code", "c/1"}, {"redirect_uri", redirect_uri}, {"state", "nonce-9"}}}}));
}

TEST_F(InvokeHandlerTest, GoogleSignInReportsAFailedBrowserInItsAnswer) {
  // Set before the call, so the command's attempt to open the browser is the one that fails.
  main.harness.backend->recording_opener().fail_with("no browser");
  auto reply =
      page->call("start_google_oauth", json{{"request", json::array({"c", "s", true, "x"})}},
                 std::chrono::seconds(10));
  ASSERT_TRUE(reply.has_value());
  // The call itself resolves: the first field is true, and the failure is told inside the body by
  // success and error. Argument errors, in contrast, reject the call.
  EXPECT_EQ(*reply,
            (Reply{true, R"({"success":false,"error":"Failed to open browser: no browser"})"}));
}

// Cancelling must answer null and leave the app running, with or without a recording; only the
// dialog's text differs.
TEST_F(InvokeHandlerTest, ConfirmQuitCancelAnswersNull) {
  for (bool recording : {false, true}) {
    main.set_recording(recording);
    // The answer is queued first because the dialog opens during the call; false stands for
    // Cancel.
    main.harness.backend->queue_dialog_answer(false);
    EXPECT_EQ(call("confirm_quit"), resolved(nullptr));
    const auto& dialog = main.harness.backend->shown_dialogs().back();
    EXPECT_EQ(dialog.title, "Quit Murmurscope");
    EXPECT_EQ(dialog.text, recording ? "You are currently recording. Are you sure you want to quit?"
                                     : "Upcoming meetings won't be captured.");
    // get_if gives null when the dialog has another set of buttons, so the assertion has to come
    // before the labels are read.
    auto* buttons = std::get_if<shell::MessageDialog::OkCancelCustom>(&dialog.buttons);
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->ok, "Quit");
    EXPECT_EQ(buttons->cancel, "Cancel");
  }
  // No exit code was recorded in either round, so neither cancel ended the app.
  EXPECT_TRUE(main.harness.codes().empty());
}

TEST_F(InvokeHandlerTest, ConfirmQuitQuitEndsWithCodeZeroAfterTheFlush) {
  // Must exist before the quit starts, since it is asked afterwards whether the flush took place.
  BoundReportingClient reporting;
  main.harness.backend->queue_dialog_answer(true);
  // Started without waiting, because this command ends the app; the test waits for the exit and
  // leaves the answer unread.
  auto answer = page->invoke("confirm_quit");
  ASSERT_TRUE(main.run_until_exit());
  EXPECT_EQ(main.harness.codes(), std::vector<int>{0});
  EXPECT_TRUE(reporting.flushed());
}

// Starts an app that has the invoke handler but registers no services. A command that needs one
// must come back as a rejection naming the missing key, instead of ending the process.
TEST(InvokeHandlerWithoutServices, MissingServicesAreRejectedNamingTheKey) {
  test_support::HeadlessApp harness;
  auto builder = harness.builder();
  builder.invoke_handler(&invoke_handler);
  auto app = harness.start(std::move(builder));
  auto& page = harness.open_page(app, "main");
  auto reply = page.call("auth_get_state");
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  EXPECT_NE(reply->json.find("manager"), std::string::npos) << reply->json;
  EXPECT_NE(reply->json.find("auth_get_state"), std::string::npos) << reply->json;
  // A second command that depends on a different service, to show that the key in the message
  // follows the command.
  auto version = page.call("get_pending_update_version");
  ASSERT_TRUE(version.has_value());
  EXPECT_NE(version->json.find("updateManager"), std::string::npos) << version->json;
}

// Comparing neighbours is enough for the length order. Uniqueness needs every pair, because two
// equal names could be separated by others of the same length.
TEST(InvokeHandlerTable, NamesAreShortestFirstAndUnique) {
  auto names = dispatched_commands();
  for (std::size_t i = 1; i < names.size(); ++i) {
    EXPECT_LE(names[i - 1].size(), names[i].size());
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]);
  }
}

}  // namespace
}  // namespace murmurscope::main

// Sign-in as the interface sees it, end to end on the headless backend: the auth commands through
// the dispatcher, a deep link arriving as a second launch's argument, the protected session file
// and its restore by a restarted app, against a local stand-in for the service API.
#include <atomic>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "main/main_app_fixture.h"
#include "os/secret/linux/key_file_protector.h"
#include "support/event_recorder/event_recorder.h"
#include "support/http_server/test_http_server.h"
#include "support/log_capture/log_capture.h"
#include "support/temp_folder/temp_folder.h"
#include "update_manager/update_manager.h"

namespace murmurscope::main {
namespace {

using nlohmann::json;
using shell::Reply;
using test_support::EventRecorder;
using test_support::MainApp;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using namespace std::chrono_literals;

Reply resolved(const json& value) { return Reply{true, value.dump()}; }
json status(std::string_view state) { return {{"status", state}}; }

std::pair<std::string, std::string> auth_changed(std::string_view state) {
  return {"auth:changed", status(state).dump()};
}

class SignInEndToEnd : public ::testing::Test {
 protected:
  SignInEndToEnd() {
    // Every good token is exchanged for the next "fresh-N"; "revoked" is refused.
    api_.route("POST", "/api/v1/user/refresh_token", [this](const RecordedRequest& request) {
      if (request.header("Authorization") == "Bearer revoked")
        return ScriptedResponse::json(401, "{}");
      return ScriptedResponse::json(
          200, json{{"auth_token", "fresh-" + std::to_string(++refreshes_)}}.dump());
    });
    api_.route("POST", "/api/v1/logout", ScriptedResponse::json(200, "{}"));
  }
  ~SignInEndToEnd() override {
    app_.reset();
    api_.stop();
  }

  std::filesystem::path config_dir() const { return root_ / "config" / "com.murmurscope.lumivex"; }

  // A new application over the same folders, with the real key-file protection.
  void start_app() {
    app_.reset();
    app_ = std::make_unique<MainApp>();
    app_->use_root(root_);
    app_->api_base = api_.url("/api/v1/");
    app_->token_protector = std::make_shared<os::secret::KeyFileProtector>(
        config_dir() / os::secret::KeyFileProtector::kKeyFileName);
    handle_ = app_->start();
    recorder_ = std::make_unique<EventRecorder>(
        handle_, std::initializer_list<std::string_view>{"auth:changed", "deep-link-received"});
    page_ = app_->harness.backend->page("main");
    ASSERT_NE(page_, nullptr);
  }

  std::optional<Reply> call(const std::string& command, json args = json::object()) {
    return page_->call(command, std::move(args), 10s);
  }
  bool run_until(const std::function<bool()>& done) {
    return app_->harness.backend->run_until(done, 10000ms);
  }
  bool signed_in_for_updates() const {
    return handle_.state<update_manager::UpdateManager>()->signed_in();
  }
  std::shared_ptr<shell::headless::HeadlessWindow> main_window() const {
    return app_->harness.backend->window("main");
  }

  // The value stored under "token" in "session.json", or nothing.
  std::optional<std::string> stored_token_text() const {
    std::ifstream file(config_dir() / "session.json");
    if (!file) return std::nullopt;
    auto content = json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
    auto found = content.find("token");
    if (found == content.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  }
  // The stored token as a fresh protector over the same key file reads it.
  std::optional<std::string> unprotected_stored_token() const {
    auto text = stored_token_text();
    if (!text) return std::nullopt;
    auto bytes = base::base64_decode(*text);
    if (!bytes) return std::nullopt;
    os::secret::KeyFileProtector protector(config_dir() /
                                           os::secret::KeyFileProtector::kKeyFileName);
    auto plain = protector.unprotect(*bytes);
    if (!plain) return std::nullopt;
    return std::string(plain->begin(), plain->end());
  }
  void expect_protected_on_disk(const std::string& token) const {
    auto text = stored_token_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find(token), std::string::npos);
    EXPECT_NE(*text, base::base64_encode(token)) << "stored in the old plain form";
    EXPECT_EQ(unprotected_stored_token(), token);
  }

  std::vector<std::string> bearers(std::string_view path) const {
    std::vector<std::string> seen;
    for (const auto& request : api_.requests()) {
      if (request.path == path) seen.push_back(request.header("Authorization").value_or(""));
    }
    return seen;
  }

  TestHttpServer api_;
  std::atomic<int> refreshes_{0};
  test_support::TempFolder folder_{"murmurscope-sign-in"};
  std::filesystem::path root_ = folder_.path();
  std::unique_ptr<MainApp> app_;
  shell::AppHandle handle_;
  std::unique_ptr<EventRecorder> recorder_;
  shell::headless::FakePage* page_ = nullptr;
};

TEST_F(SignInEndToEnd, TokenCommandsThroughTheDispatcher) {
  start_app();
  EXPECT_EQ(call("auth_get_state"), resolved(status("anonymous")));
  EXPECT_EQ(call("auth_get_header"), resolved(nullptr));
  EXPECT_FALSE(main_window()->visible);

  EXPECT_EQ(call("auth_set_token", {{"token", "  typed-token \n"}}),
            resolved(status("authenticated")));
  EXPECT_EQ(call("auth_get_state"), resolved(status("authenticated")));
  EXPECT_EQ(call("auth_get_header"), resolved({{"Authorization", "Bearer typed-token"}}));
  expect_protected_on_disk("typed-token");
  ASSERT_TRUE(run_until([&] { return !recorder_->events().empty(); }));
  EXPECT_EQ(recorder_->events().front(), auth_changed("authenticated"));
  EXPECT_TRUE(signed_in_for_updates());
  EXPECT_FALSE(main_window()->visible)
      << "only an anonymous session brings the main window forward";

  // A local clear: nothing is sent to the service, the window comes forward for the sign-in.
  recorder_->clear();
  EXPECT_EQ(call("auth_clear"), resolved(status("anonymous")));
  EXPECT_EQ(call("auth_get_header"), resolved(nullptr));
  EXPECT_EQ(stored_token_text(), std::nullopt);
  ASSERT_TRUE(run_until([&] { return main_window()->visible && main_window()->focused; }));
  EXPECT_EQ(recorder_->events(), (std::vector{auth_changed("anonymous")}));
  EXPECT_FALSE(signed_in_for_updates());
  EXPECT_TRUE(bearers("/api/v1/logout").empty());
}

TEST_F(SignInEndToEnd, DeepLinkFromASecondLaunchSignsInAndARestartRestoresTheSession) {
  start_app();
  EXPECT_EQ(call("auth_get_state"), resolved(status("anonymous")));
  const std::string link = "murmurscope://app/token?token=link-token";
  ASSERT_TRUE(app_->harness.backend->fake_single_instance().notify({"murmurscope", link}, "/home"));
  ASSERT_TRUE(run_until([&] { return recorder_->saw("deep-link-received"); }));
  EXPECT_EQ(recorder_->events(),
            (std::vector<std::pair<std::string, std::string>>{
                auth_changed("checking"),
                auth_changed("authenticated"),
                {"deep-link-received", json(json::array({link}).dump()).dump()}}));
  EXPECT_EQ(bearers("/api/v1/user/refresh_token"), std::vector<std::string>{"Bearer link-token"});
  EXPECT_EQ(call("auth_get_header"), resolved({{"Authorization", "Bearer fresh-1"}}));
  EXPECT_TRUE(signed_in_for_updates());
  expect_protected_on_disk("fresh-1");

  // A restart: the stored token is restored and checked by the refresher's first pass.
  start_app();
  EXPECT_EQ(call("auth_get_state"), resolved(status("authenticated")));
  EXPECT_EQ(call("auth_get_header"), resolved({{"Authorization", "Bearer fresh-2"}}));
  EXPECT_EQ(bearers("/api/v1/user/refresh_token"),
            (std::vector<std::string>{"Bearer link-token", "Bearer fresh-1"}));
  EXPECT_TRUE(run_until([&] { return signed_in_for_updates(); }));
  expect_protected_on_disk("fresh-2");

  // Signing out answers at once and tells the service in the background.
  recorder_->clear();
  EXPECT_EQ(call("auth_sign_out"), resolved(status("anonymous")));
  EXPECT_EQ(stored_token_text(), std::nullopt);
  EXPECT_TRUE(run_until([&] { return !bearers("/api/v1/logout").empty(); }));
  EXPECT_EQ(bearers("/api/v1/logout"), std::vector<std::string>{"Bearer fresh-2"});
  ASSERT_TRUE(run_until([&] { return main_window()->visible; }));
  // The restart's own "authenticated" can reach the recorder just after the clear.
  auto events = recorder_->events();
  if (!events.empty() && events.front() == auth_changed("authenticated"))
    events.erase(events.begin());
  EXPECT_EQ(events, (std::vector{auth_changed("anonymous")}));

  // Signed out stays signed out after another restart.
  start_app();
  EXPECT_EQ(call("auth_get_state"), resolved(status("anonymous")));
}

TEST_F(SignInEndToEnd, ADeepLinkWhileSignedInKeepsTheSession) {
  start_app();
  EXPECT_EQ(call("auth_set_token", {{"token", "mine"}}), resolved(status("authenticated")));
  recorder_->clear();
  test_support::LogCapture logs;  // after the start: the app installs its own logger
  ASSERT_TRUE(app_->harness.backend->fake_single_instance().notify(
      {"murmurscope", "murmurscope://app/token?token=someone-else"}, "/home"));
  // The link reaches the application on the main loop, which only runs inside run_until.
  ASSERT_TRUE(run_until([&] { return logs.contains("Deep-link sign-in ignored"); }));
  // The interface hears nothing: it would take "deep-link-received" for a completed sign-in.
  EXPECT_TRUE(recorder_->events().empty());
  EXPECT_EQ(call("auth_get_header"), resolved({{"Authorization", "Bearer mine"}}));
  EXPECT_TRUE(bearers("/api/v1/user/refresh_token").empty());
}

// The e-mail link is clicked while the saved session of an earlier run is still being checked;
// the service then rejects that session, and the link signs the user in.
TEST_F(SignInEndToEnd, ADeepLinkDuringTheSavedSessionsCheckSignsInWhenThatSessionIsRejected) {
  test_support::LogCapture logs;  // before any runtime thread logs
  start_app();
  ASSERT_EQ(call("auth_set_token", {{"token", "revoked"}}), resolved(status("authenticated")));
  auto check = std::make_shared<test_support::Gate>();
  api_.route("POST", "/api/v1/user/refresh_token", [this, check](const RecordedRequest& request) {
    if (request.header("Authorization") == "Bearer revoked") {
      auto refused = ScriptedResponse::json(401, "{}");
      refused.gate = check;
      return refused;
    }
    return ScriptedResponse::json(
        200, json{{"auth_token", "fresh-" + std::to_string(++refreshes_)}}.dump());
  });

  start_app();  // restores "revoked"; the refresher's first pass is held by the service
  ASSERT_TRUE(run_until([&] { return !bearers("/api/v1/user/refresh_token").empty(); }));
  const std::string link = "murmurscope://app/token?token=link-token";
  ASSERT_TRUE(app_->harness.backend->fake_single_instance().notify({"murmurscope", link}, "/home"));
  ASSERT_TRUE(run_until(
      [&] { return logs.contains("A deep-link sign-in waits for the saved session's check"); }));
  EXPECT_FALSE(recorder_->saw("deep-link-received"));
  recorder_->clear();
  check->open();

  ASSERT_TRUE(run_until([&] { return recorder_->saw("deep-link-received"); }));
  EXPECT_EQ(recorder_->events(),
            (std::vector<std::pair<std::string, std::string>>{
                auth_changed("anonymous"),
                auth_changed("checking"),
                auth_changed("authenticated"),
                {"deep-link-received", json(json::array({link}).dump()).dump()}}));
  EXPECT_EQ(bearers("/api/v1/user/refresh_token"),
            (std::vector<std::string>{"Bearer revoked", "Bearer link-token"}));
  EXPECT_EQ(call("auth_get_header"), resolved({{"Authorization", "Bearer fresh-1"}}));
  expect_protected_on_disk("fresh-1");
}

}  // namespace
}  // namespace murmurscope::main

/*
 * Tests sign-in, sign-out and status commands over an AuthManager, from the raw deep-link text to
 * the state, stored token, emitted events and log lines that result. Most tests run on scripted
 * fakes, where a gate holds an API answer so that a state in the middle of a check can be
 * observed. The rest use the real HTTP client against a local server, to show what is sent and
 * what is refused before sending. Command coroutines run on a runtime's threads while the test
 * thread waits for their result, so the tests synchronise through gates, recorded calls and
 * captured logs.
 */
#include "auth_manager/commands.h"

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "auth_manager/fakes.h"
#include "auth_manager/state_change.h"
#include "support/http_server/test_http_server.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::auth_manager {
namespace {

using namespace std::chrono_literals;
using test_support::FakeAuthApi;
using test_support::FakeTokenStore;
using test_support::Gate;
using test_support::LogCapture;
using test_support::Recorder;
using ::testing::ElementsAre;

// A table of payload texts and the token each should yield. In the first row the address with path
// /other is passed over and the second one gives "2". The first token parameter decides even when
// it is empty, so "token=&token=b" yields nothing rather than "b". A plus sign decodes to a space
// and %2B to a plus, which turns "a+b%2Bc" into "a b+c".
TEST(ParseDeepLinkPayload, FindsTheFirstUsableToken) {
  struct Case {
    std::string payload;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {R"(["murmurscope://auth/other?token=1","murmurscope://auth/token?token=2"])", "2"},
      {R"(["murmurscope://auth/token?token=1", 5])", std::nullopt},  // read as raw text: no address
      {"murmurscope://auth/token?token=abc", "abc"},
      {R"("murmurscope://auth/token?token=q")", "q"},
      {"murmurscope://auth/token?token=&token=b", std::nullopt},
      {"murmurscope://auth/token?token=%20", std::nullopt},
      {"murmurscope://auth/token?token=a+b%2Bc", "a b+c"},
      {"murmurscope://auth/token?x=1&token=%E2%9C%93", "\xE2\x9C\x93"},
      {"murmurscope://auth/token?token=first&token=second", "first"},
      {"murmurscope://auth/token?token=%20keep%20", " keep "},  // the value itself is not trimmed
      {"murmurscope://auth/tokens?token=x", std::nullopt},
      {"murmurscope://auth/token/?token=x", std::nullopt},
      {"murmurscope://token?token=x", std::nullopt},
      {"murmurscope:/token?token=x", "x"},
      {"murmurscope:token?token=x", std::nullopt},
      {"  murmurscope://auth/token?token=x  ", "x"},
      {"murmurscope://auth/a/../token?token=x", "x"},
      {"murmurscope://auth/%74oken?token=x", std::nullopt},
      {"https://example.com/token?token=web", "web"},
      {"murmurscope://auth/token", std::nullopt},
      {"murmurscope://auth/token#token=x", std::nullopt},
      {R"([])", std::nullopt},
      {"not a url", std::nullopt},
      {R"({"url": "murmurscope://auth/token?token=x"})", std::nullopt},
  };
  // The payload is printed on failure because the rows have no names.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_deep_link_payload(c.payload), c.token) << c.payload;
  }
}

// A manager over the fakes whose state changes reach `recorder` as "auth:changed" events.
std::shared_ptr<AuthManager> make_manager(runtime::Runtime& runtime,
                                          std::shared_ptr<FakeAuthApi> api,
                                          std::shared_ptr<FakeTokenStore> store,
                                          std::shared_ptr<Recorder> recorder,
                                          Duration interval = 10s) {
  AuthManagerBuilder builder;
  builder.api = std::move(api);
  builder.store = std::move(store);
  builder.on_state_change = make_auth_state_listener({.emitter = std::move(recorder)});
  // Both intervals get the same value, so the time to the next refresh does not depend on how the
  // last one ended.
  builder.success_interval = interval;
  builder.error_interval = interval;
  return build_auth_manager(runtime, std::move(builder));
}

// Runs the commands over the shared fakes, with state changes going to the same recorder that
// receives the deep-link events. One list therefore shows their relative order.
class AuthCommandsTest : public test_support::AuthFixture {
 protected:
  AuthCommandsTest() {
    AuthManagerBuilder builder = builder_over_fakes();
    builder.on_state_change = make_auth_state_listener({.emitter = recorder_});
    manager_ = build_auth_manager(runtime_, std::move(builder));
  }
  // Follows the path of a clicked link: parse the payload, then hand over both the token and the
  // untouched payload, which the received event repeats. A failed assertion here leaves only this
  // helper, not the calling test.
  void deep_link(const std::string& payload) {
    auto token = parse_deep_link_payload(payload);
    ASSERT_TRUE(token.has_value());
    run(authenticate_from_deep_link(recorder_, manager_, *token, payload));
  }

  std::shared_ptr<AuthManager> manager_;
};

TEST_F(AuthCommandsTest, CommandsAnswerWithTheStatus) {
  using nlohmann::json;
  EXPECT_EQ(run(auth_get_state(manager_)), json({{"status", "anonymous"}}));
  EXPECT_EQ(run(auth_get_header(manager_)), json(nullptr));
  // A blank token is refused with an error text and leaves the session anonymous, while " t "
  // below is trimmed and ends up as "Bearer t".
  EXPECT_EQ(run(auth_set_token(manager_, "  ")),
            std::unexpected(std::string("auth token cannot be blank")));
  EXPECT_EQ(run(auth_set_token(manager_, " t ")), json({{"status", "authenticated"}}));
  EXPECT_EQ(run(auth_get_header(manager_)), json({{"Authorization", "Bearer t"}}));
  EXPECT_EQ(run(auth_get_state(manager_)), json({{"status", "authenticated"}}));
  EXPECT_EQ(run(auth_clear(manager_)), json({{"status", "anonymous"}}));
  EXPECT_TRUE(api_->logout_tokens().empty());  // clear sends nothing

  ASSERT_EQ(run(auth_set_token(manager_, "t2")), json({{"status", "authenticated"}}));
  // The gate is still closed when the sign-out answer is checked. It is opened at the end so that
  // the held logout call can finish.
  auto never = std::make_shared<Gate>();  // the service never answers the logout
  api_->hold_logout(never);
  EXPECT_EQ(run(auth_sign_out(manager_)), json({{"status", "anonymous"}}));
  // The logout call may start after the command has answered, so the test waits for it to be
  // recorded instead of checking at once.
  ASSERT_TRUE(api_->wait_for_logouts(1));
  never->open();
}

TEST_F(AuthCommandsTest, HeaderIsNullWhileATokenIsBeingChecked) {
  // Placed straight in the store, as if saved by an earlier run, so that load_persisted_token
  // finds it.
  store_->set_value("restored");
  manager_->load_persisted_token();
  EXPECT_EQ(run(auth_get_header(manager_)), nlohmann::json(nullptr));
  auto gate = std::make_shared<Gate>();
  api_->push_refresh(std::string("fresh"), gate);
  manager_->start_token_refresher();
  // Once the fake has recorded the call, the check is known to be in progress and held at the
  // gate, so the null header below belongs to that phase.
  ASSERT_TRUE(api_->wait_for_refreshes(1));
  EXPECT_EQ(run(auth_get_header(manager_)), nlohmann::json(nullptr));
  gate->open();
  // There is no wait between opening the gate and this call, so the expected "authenticated"
  // relies on the command answering with the outcome of the running check.
  EXPECT_EQ(run(auth_get_state(manager_)), nlohmann::json({{"status", "authenticated"}}));
  EXPECT_EQ(run(auth_get_header(manager_)), nlohmann::json({{"Authorization", "Bearer fresh"}}));
}

// The link's token is sent for refresh, and the token that comes back, not the one in the link, is
// what gets stored. The received event comes last, after both state changes.
TEST_F(AuthCommandsTest, DeepLinkSignInEndsWithTheReceivedEvent) {
  const std::string payload = R"(["murmurscope://auth/token?token=deep"])";
  api_->push_refresh(std::string("fresh"));
  deep_link(payload);
  EXPECT_THAT(recorder_->entries(),
              ElementsAre("auth:changed checking", "auth:changed authenticated",
                          "deep-link-received " + nlohmann::json(payload).dump()));
  EXPECT_EQ(api_->refresh_tokens(), std::vector<std::string>{"deep"});
  EXPECT_EQ(store_->value(), "fresh");
  // The search would also match the words "deep link" in the failure message, so it passes only if
  // that message was not logged either.
  EXPECT_EQ(logs_.text().find("deep"),
            std::string::npos);  // neither the token nor the payload is logged
}

// An unauthorized answer returns the session to anonymous, yet the received event is still emitted
// after the state change.
TEST_F(AuthCommandsTest, RejectedDeepLinkTokenIsLoggedThenReported) {
  api_->push_refresh(std::unexpected(api::AuthError::unauthorized()));
  deep_link("murmurscope://auth/token?token=bad");
  EXPECT_THAT(recorder_->entries(),
              ElementsAre("auth:changed checking", "auth:changed anonymous",
                          "deep-link-received \"murmurscope://auth/token?token=bad\""));
  EXPECT_EQ(logs_.count_exact("Failed to authenticate from deep link: Unauthorized"), 1u);
}

// A failed connection says nothing about the token's validity, unlike an unauthorized answer. The
// link's own token stays in use for this session but is not written to the store.
TEST_F(AuthCommandsTest, UncheckableDeepLinkTokenIsKeptInMemory) {
  api_->push_refresh(std::unexpected(api::AuthError::refresh_failed("Couldn't connect to server")));
  deep_link("murmurscope://auth/token?token=deep");
  EXPECT_EQ(manager_->auth_state(), AuthState::Authenticated);
  EXPECT_EQ(manager_->auth_token(), "deep");
  EXPECT_EQ(store_->value(), std::nullopt);
  EXPECT_EQ(logs_.count_exact("Failed to authenticate from deep link: RefreshTokenError(\"Couldn't "
                              "connect to server\")"),
            1u);
  EXPECT_EQ(recorder_->entries().back(),
            "deep-link-received \"murmurscope://auth/token?token=deep\"");
}

TEST_F(AuthCommandsTest, DeepLinkIsIgnoredUnlessAnonymous) {
  ASSERT_EQ(manager_->set_token("mine"), true);
  // Taken after set_token, so that events from that call are not mistaken for an effect of the
  // link.
  auto before = recorder_->entries();
  deep_link("murmurscope://auth/token?token=theirs");
  EXPECT_TRUE(api_->refresh_tokens().empty());
  EXPECT_EQ(manager_->auth_token(), "mine");
  // Nothing reaches the interface: it would take "deep-link-received" for a sign-in.
  EXPECT_EQ(recorder_->entries(), before);
  EXPECT_EQ(
      logs_.count_exact(
          "Deep-link sign-in ignored: a session is already active; sign out to switch accounts"),
      1u);
}

// A link clicked while the saved token is still being checked waits for that check, and is
// taken only when the session ends anonymous.
TEST_F(AuthCommandsTest, DeepLinkDuringTheSavedTokensCheckWaitsForItsOutcome) {
  // One outcome of the saved token's check: the scripted answer, the tokens that should reach the
  // API in order, the events expected once the gate opens, and the token held at the end.
  struct Case {
    const char* name;
    std::expected<std::string, api::AuthError> saved_check;
    std::vector<std::string> refreshed;
    std::vector<std::string> events_after_check;
    std::optional<std::string> token;
  };
  const std::string payload = "murmurscope://auth/token?token=deep";
  const std::string received = "deep-link-received " + nlohmann::json(payload).dump();
  const Case cases[] = {
      {"saved token rejected",
       std::unexpected(api::AuthError::unauthorized()),
       {"saved", "deep"},
       {"auth:changed anonymous", "auth:changed checking", "auth:changed authenticated", received},
       "fresh"},
      {"saved token accepted",
       std::string("renewed"),
       {"saved"},
       {"auth:changed authenticated"},
       "renewed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one log capture, so the second must look for a count above its starting
    // value; the line left by the first case would otherwise satisfy it.
    const std::string kWaits = "A deep-link sign-in waits for the saved session's check";
    const std::size_t waits_before = logs_.count_containing(kWaits);
    auto api = std::make_shared<FakeAuthApi>();
    auto store = std::make_shared<FakeTokenStore>();
    auto recorder = std::make_shared<Recorder>();
    // The one-hour interval keeps a periodic refresh out of the case, where it would use up a
    // scripted answer or add an entry to the list of refreshed tokens.
    auto manager = make_manager(runtime_, api, store, recorder, 1h);
    store->set_value("saved");
    manager->load_persisted_token();
    auto check = std::make_shared<Gate>();
    api->push_refresh(c.saved_check, check);
    // The answer meant for the link's token. When the saved token is accepted it stays unused,
    // because the link is never sent.
    api->push_refresh(std::string("fresh"));
    manager->start_token_refresher();
    ASSERT_TRUE(api->wait_for_refreshes(1));

    auto token = parse_deep_link_payload(payload);
    ASSERT_TRUE(token);
    // Spawned rather than run, because the task cannot finish until the test opens the gate
    // further down.
    auto link =
        runtime_.spawn_future(authenticate_from_deep_link(recorder, manager, *token, payload));
    // The worker threads log to the logger that was current when they started: the fixture's.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The gate must not open before the link is known to be waiting, or the link might arrive
    // after the check and test a different path. The log line is the sign of that. The 5 s limit
    // is shorter than the 10 s after which the fake stops holding its answer.
    while (logs_.count_containing(kWaits) == waits_before &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_GT(logs_.count_containing(kWaits), waits_before) << logs_.text();
    // Skips the events recorded so far, so that the comparison covers only what follows the
    // check's outcome.
    auto before_check = recorder->entries().size();
    check->open();
    ASSERT_EQ(link.wait_for(10s), std::future_status::ready);
    link.get();

    EXPECT_EQ(api->refresh_tokens(), c.refreshed);
    auto entries = recorder->entries();
    EXPECT_EQ(std::vector<std::string>(entries.begin() + before_check, entries.end()),
              c.events_after_check);
    EXPECT_EQ(manager->auth_token(), c.token);
  }
}

// Failing emits affect the state-change events as well as the received event. The sign-in still
// completes, and the failure shows up only in the log.
TEST_F(AuthCommandsTest, EmitFailureIsLogged) {
  recorder_->fail_emits(true);
  api_->push_refresh(std::string("fresh"));
  deep_link("murmurscope://auth/token?token=deep");
  EXPECT_EQ(
      logs_.count_exact("Failed to emit deep-link-received event: EmitFailed(\"window gone\")"),
      1u);
  EXPECT_EQ(manager_->auth_state(), AuthState::Authenticated);
}

// The real client against a stand-in: a token that could never be sent locks nothing.
class AuthOverHttp : public ::testing::Test {
 protected:
  // The server answers each refresh request with the token "fresh". The manager is built in the
  // body, once the server's address and the other members exist.
  AuthOverHttp() {
    server_.route("POST", "/api/v1/user/refresh_token",
                  test_support::ScriptedResponse::json(200, R"({"auth_token":"fresh"})"));
    AuthManagerBuilder builder;
    builder.api = std::make_shared<api::ApiClient>(server_.url("/api/v1/"));
    builder.store = store_;
    builder.on_state_change = make_auth_state_listener({.emitter = recorder_});
    builder.success_interval = 10s;
    builder.error_interval = 10s;
    manager_ = build_auth_manager(runtime_, std::move(builder));
  }
  template <typename T>
  T run(runtime::Task<T> task) {
    auto future = runtime_.spawn_future(std::move(task));
    EXPECT_EQ(future.wait_for(15s), std::future_status::ready);
    return future.get();
  }
  void deep_link(const std::string& payload) {
    auto token = parse_deep_link_payload(payload);
    ASSERT_TRUE(token.has_value()) << payload;
    run(authenticate_from_deep_link(recorder_, manager_, *token, payload));
  }
  // Counts requests of any kind, which equals the refreshes here because the tests using it
  // trigger no other call.
  std::size_t refreshes() { return server_.requests().size(); }

  runtime::Runtime runtime_{2, 1, "test-runtime"};
  test_support::TestHttpServer server_;
  std::shared_ptr<FakeTokenStore> store_ = std::make_shared<FakeTokenStore>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<AuthManager> manager_;
  LogCapture logs_;
};

// The bad tokens decode to a line break followed by a header, a space, a non-ASCII letter and a
// NUL character. They get through the payload parser but are refused as unauthorized without a
// request, and each must leave the session anonymous, since a link is ignored in an active one.
TEST_F(AuthOverHttp, ALinkWhoseTokenCannotBeSentLeavesTheNextLinkFree) {
  // Any page can open these for a signed-out user.
  for (const char* bad :
       {"murmurscope://auth/token?token=a%0D%0AX-Injected:%201",
        "murmurscope://auth/token?token=a+b", "murmurscope://auth/token?token=%C3%A9",
        "murmurscope://auth/token?token=a%00b"}) {
    SCOPED_TRACE(bad);
    deep_link(bad);
    EXPECT_EQ(manager_->auth_state(), AuthState::Anonymous);
    EXPECT_EQ(manager_->auth_token(), std::nullopt);
  }
  EXPECT_EQ(refreshes(), 0u);
  // One log line for each of the four links above.
  EXPECT_EQ(logs_.count_exact("Failed to authenticate from deep link: Unauthorized"), 4u);

  // The %2B decodes to a plus and the other characters stay as they are, so the header checked
  // below ends in "~_+/==".
  deep_link("murmurscope://auth/token?token=good.token-1~_%2B/==");
  EXPECT_EQ(manager_->auth_state(), AuthState::Authenticated);
  EXPECT_EQ(manager_->auth_token(), "fresh");
  auto requests = server_.requests();
  // The count covers the whole test, so this single request belongs to the good link.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer good.token-1~_+/==");
}

// The line break makes the saved token impossible to send in a header. The refresh reports
// unauthorized with no request made, and the token is removed from the store too, so it will not
// be loaded again.
TEST_F(AuthOverHttp, ASavedTokenThatCannotBeSentIsDroppedLikeARefusedOne) {
  store_->set_value("saved\r\ntoken");
  manager_->load_persisted_token();
  ASSERT_EQ(manager_->auth_state(), AuthState::Provisioned);
  EXPECT_EQ(run(manager_->refresh_token()), std::unexpected(api::AuthError::unauthorized()));
  EXPECT_EQ(manager_->auth_state(), AuthState::Anonymous);
  EXPECT_EQ(store_->value(), std::nullopt);
  EXPECT_EQ(refreshes(), 0u);
  // Nor does the interface get one in.
  EXPECT_EQ(run(auth_set_token(manager_, "a b")),
            std::unexpected(std::string(AuthManager::kNotBearerToken)));
  EXPECT_EQ(manager_->auth_state(), AuthState::Anonymous);
}

// The server's handler reads the manager's state at the moment the logout arrives, which shows
// that the session was already anonymous by then.
TEST(AuthSignOutOverHttp, SessionIsAnonymousBeforeTheLogoutReachesTheServer) {
  runtime::Runtime runtime(2, 1, "test-runtime");
  test_support::TestHttpServer server;
  // Declared before the route because the handler captures it by reference. It is assigned later,
  // before anything can trigger a logout.
  std::shared_ptr<AuthManager> manager;
  std::promise<AuthState> seen;
  server.route("POST", "/api/v1/logout",
               test_support::RequestHandler([&](const test_support::RecordedRequest&) {
                 // A promise accepts one value only, so this handler is written for a single
                 // logout request.
                 seen.set_value(manager->auth_state());
                 return test_support::ScriptedResponse{.status = 204};
               }));
  AuthManagerBuilder builder;
  builder.api = std::make_shared<api::ApiClient>(server.url("/api/v1/"));
  builder.store = std::make_shared<FakeTokenStore>();
  builder.success_interval = 10s;
  builder.error_interval = 10s;
  manager = build_auth_manager(runtime, std::move(builder));
  ASSERT_EQ(manager->set_token("tok"), true);
  // The logout is sent in the background, so the test waits on the promise before it looks at the
  // recorded requests.
  manager->sign_out();
  auto state = seen.get_future();
  ASSERT_EQ(state.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(state.get(), AuthState::Anonymous);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request still carries the old token, although the manager had dropped its session by the
  // time it arrived.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
}

}  // namespace
}  // namespace murmurscope::auth_manager

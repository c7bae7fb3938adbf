/*
 * Drives an AuthManager over a fake API, a fake token store and a recorder of notifications, and
 * checks that state, token in memory, token on disk and notifications agree. Gates hold a refresh,
 * a logout or a save in flight, so that a test can act in the middle of an operation and then let
 * it finish. The manager works on other threads, so tests wait for a recorded event before they
 * compare, and use short sleeps only to show that something did not happen. The last two tests
 * cover the builder's required intervals and the state change hooks on their own.
 */
#include "auth_manager/auth_manager.h"

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth_manager/fakes.h"
#include "auth_manager/state_change.h"
#include "support/eventually/eventually.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::auth_manager {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::FakeAuthApi;
using test_support::FakeTokenStore;
using test_support::Gate;
using test_support::LogCapture;
using test_support::Recorder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Short forms for the expectation tables. While P or C holds, the manager has a token but
// auth_token() returns nothing, which RefreshFailureWhileCheckingSettlesAsAuthenticated checks.
constexpr auto A = AuthState::Anonymous;
constexpr auto P = AuthState::Provisioned;
constexpr auto C = AuthState::Checking;
constexpr auto Au = AuthState::Authenticated;

api::AuthError server_error() {
  return api::AuthError::refresh_failed(
      "Failed to refresh token with status: 500 Internal Server Error");
}

class AuthManagerTest : public test_support::AuthFixture {
 protected:
  // With the default pauses the refresher's second pass is 10 seconds away, outside the span of
  // these tests; a test that needs repeated passes shortens one of them. The manager is built over
  // the fakes the fixture holds at the time of the call.
  std::shared_ptr<AuthManager> make(Duration success = 10s, Duration error = 10s,
                                    Duration settle = 30s) {
    AuthManagerBuilder builder = builder_over_fakes(success, error);
    // Captures the recorder by value, so a manager keeps reporting to its own recorder after a
    // test has put a new one into recorder_.
    builder.on_state_change = [recorder = recorder_, listener = make_auth_state_listener(
                                                         {.emitter = recorder_})](AuthState state) {
      // Recorded before the real listener emits its "auth:changed" entry, so once wait_for_entries
      // has seen an entry, its state is already in states().
      recorder->record_state(state);
      listener(state);
    };
    builder.settle_limit = settle;
    return build_auth_manager(runtime_, std::move(builder));
  }

  // A manager signed in with `token` (listener history cleared).
  std::shared_ptr<AuthManager> signed_in(const std::string& token) {
    auto manager = make();
    EXPECT_EQ(manager->set_token(token), true);
    return manager;
  }
};

TEST_F(AuthManagerTest, SetTokenTrimsSavesAndNotifiesEveryTime) {
  auto manager = make();
  // A refused token leaves the state as it was and notifies nobody, as the two checks below
  // confirm.
  EXPECT_EQ(manager->set_token("   "), std::unexpected(std::string("auth token cannot be blank")));
  EXPECT_EQ(manager->auth_state(), A);
  EXPECT_TRUE(recorder_->states().empty());

  EXPECT_EQ(manager->set_token("  tok \n"), true);
  EXPECT_EQ(manager->auth_token(), "tok");
  EXPECT_EQ(store_->value(), "tok");
  // The same token again is not filtered out: the listener hears a second Au.
  EXPECT_EQ(manager->set_token("tok"), true);
  EXPECT_THAT(recorder_->states(), ElementsAre(Au, Au));

  // A failed save keeps the session in memory.
  store_->fail_writes(true);
  // The result stays true although the disk write fails; the failure shows in the log line checked
  // below.
  EXPECT_EQ(manager->set_token("other"), true);
  EXPECT_EQ(manager->auth_token(), "other");
  EXPECT_EQ(logs_.count_exact("Failed to persist token: disk full"), 1u);
}

TEST_F(AuthManagerTest, ClearAndSignOut) {
  auto manager = make();
  manager->clear_persisted_token();  // anonymous already: still notifies and writes
  EXPECT_THAT(recorder_->states(), ElementsAre(A));
  EXPECT_EQ(store_->writes(), 1);

  manager->sign_out();  // no token: nothing is sent
  // An absent request cannot be waited for, so a stray one gets 50 ms to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(api_->logout_tokens().empty());

  ASSERT_EQ(manager->set_token("tok"), true);
  auto gate = std::make_shared<Gate>();
  // With the logout held at the gate, the checks after sign_out show that the local session and
  // the stored token are cleared without waiting for the server.
  api_->hold_logout(gate);
  manager->sign_out();
  EXPECT_EQ(manager->auth_state(), A);
  EXPECT_EQ(manager->auth_token(), std::nullopt);
  EXPECT_EQ(store_->value(), std::nullopt);
  ASSERT_TRUE(api_->wait_for_logouts(1));
  // The request still carries the token that the manager has already forgotten.
  EXPECT_EQ(api_->logout_tokens(), std::vector<std::string>{"tok"});
  gate->open();
}

TEST_F(AuthManagerTest, RaceOutcomesFollowTheGeneration) {
  struct Case {
    const char* name;
    FakeAuthApi::RefreshAnswer answer;
    // What happens while the refresh of "old" is in flight.
    std::function<void(AuthManager&)> meanwhile;
    AuthState state;
    std::optional<std::string> token;
    std::optional<std::string> stored;
    std::vector<AuthState> notified;  // after the initial sign-in
  };
  // A refresh outcome counts only if the session is the one the refresh started from. In the first
  // two cases the sign-out or the new token wins, and the late success or 401 is dropped. In the
  // other three the session is unchanged: a 401 clears it, a success replaces the token after
  // trimming it, and a 500 changes nothing and notifies nobody.
  const Case cases[] = {
      {"refresh succeeds after a sign-out",
       std::string("fresh"),
       [](AuthManager& m) { m.sign_out(); },
       A,
       std::nullopt,
       std::nullopt,
       {A}},
      {"401 after the interface set a new token",
       std::unexpected(api::AuthError::unauthorized()),
       [](AuthManager& m) { (void)m.set_token("new"); },
       Au,
       "new",
       "new",
       {Au}},
      {"401 with nothing else changed",
       std::unexpected(api::AuthError::unauthorized()),
       [](AuthManager&) {},
       A,
       std::nullopt,
       std::nullopt,
       {A}},
      {"success with nothing else changed",
       std::string(" fresh "),
       [](AuthManager&) {},
       Au,
       "fresh",
       "fresh",
       {Au}},
      {"500 while authenticated",
       std::unexpected(server_error()),
       [](AuthManager&) {},
       Au,
       "old",
       "old",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New fakes for each case keep tokens, counts and history from carrying over. They must be in
    // place before make(), which builds the manager over them.
    recorder_ = std::make_shared<Recorder>();
    store_ = std::make_shared<FakeTokenStore>();
    api_ = std::make_shared<FakeAuthApi>();
    auto manager = make();
    ASSERT_EQ(manager->set_token("old"), true);
    // The number of states recorded by the sign-in; only those after it are compared with
    // `notified`.
    auto history = recorder_->states().size();

    auto gate = std::make_shared<Gate>();
    api_->push_refresh(c.answer, gate);
    auto refreshed = runtime_.spawn_future(manager->refresh_token());
    // Makes sure the refresh has reached the API with "old" before the session changes. Acting
    // earlier could let the refresh start from the new session, and there would be no race to
    // test.
    ASSERT_TRUE(api_->wait_for_refreshes(1));
    c.meanwhile(*manager);
    gate->open();
    ASSERT_EQ(refreshed.wait_for(5s), std::future_status::ready);
    (void)refreshed.get();

    EXPECT_EQ(manager->auth_state(), c.state);
    EXPECT_EQ(manager->auth_token(), c.token);
    EXPECT_EQ(store_->value(), c.stored);
    auto states = recorder_->states();
    // Compares the whole tail, so an extra notification fails the case just as an absent one does.
    EXPECT_EQ(std::vector<AuthState>(states.begin() + history, states.end()), c.notified);
    EXPECT_EQ(api_->refresh_tokens(), std::vector<std::string>{"old"});
  }
  // The log capture is not replaced between cases, so this count covers all five: of the two 401
  // answers, only the one that met an unchanged session writes the line.
  EXPECT_EQ(logs_.count_exact("auth token refresh was unauthorized; session cleared"), 1u);
}

TEST_F(AuthManagerTest, RefreshFailureWhileCheckingSettlesAsAuthenticated) {
  // Set before load_persisted_token, which is what moves the manager from anonymous to
  // provisioned.
  store_->set_value("restored");
  auto manager = make();
  manager->load_persisted_token();
  EXPECT_EQ(manager->auth_state(), P);
  EXPECT_EQ(manager->auth_token(), std::nullopt);  // provisioned: not handed out

  auto gate = std::make_shared<Gate>();
  api_->push_refresh(std::unexpected(server_error()), gate);
  manager->start_token_refresher();
  ASSERT_TRUE(api_->wait_for_refreshes(1));
  EXPECT_EQ(manager->auth_state(), C);
  EXPECT_EQ(manager->auth_token(), std::nullopt);  // checking: not handed out
  // A 500 says nothing about the token itself, so the check ends with the restored token in use
  // and still on disk, instead of a sign-out.
  gate->open();
  // Opening the gate only lets another thread continue. The third entry, after those for P and C,
  // tells that the new state has been delivered.
  ASSERT_TRUE(recorder_->wait_for_entries(3));
  EXPECT_EQ(manager->auth_state(), Au);
  EXPECT_EQ(manager->auth_token(), "restored");
  EXPECT_THAT(recorder_->states(), ElementsAre(P, C, Au));
  EXPECT_EQ(store_->value(), "restored");
  EXPECT_TRUE(logs_.wait_for(
      "Failed to refresh token: RefreshTokenError(\"Failed to refresh token with status: 500"));
}

TEST_F(AuthManagerTest, RefresherPausesByOutcome) {
  // Errors come back after the short pause; a success waits for the long one.
  api_->push_refresh(std::unexpected(server_error()));
  api_->push_refresh(std::unexpected(api::AuthError::refresh_failed("timed out")));
  api_->push_refresh(std::string("fresh"));
  // Two errors cost two pauses of 20 ms before the third refresh succeeds; the next one is then 10
  // seconds away.
  auto manager = make(/*success=*/10s, /*error=*/20ms);
  ASSERT_EQ(manager->set_token("tok"), true);
  manager->start_token_refresher();
  ASSERT_TRUE(api_->wait_for_refreshes(3));
  ASSERT_TRUE(eventually([&] { return manager->auth_token() == "fresh"; }));
  // Ten short pauses: a fourth refresh would have come by now had the success not waited.
  std::this_thread::sleep_for(200ms);
  // The third entry is "tok" as well, since the list holds the tokens sent; "fresh" would first
  // appear in a fourth refresh.
  EXPECT_EQ(api_->refresh_tokens(), (std::vector<std::string>{"tok", "tok", "tok"}));
}

TEST_F(AuthManagerTest, RefresherRepeatsAfterSuccessAndMakesNoRequestWithoutToken) {
  auto idle = make(/*success=*/10s, /*error=*/10ms);
  idle->start_token_refresher();
  // The first pass has to be over before a token is set; otherwise that pass could pick up "late"
  // and send it.
  ASSERT_TRUE(eventually([&] { return idle->initial_refresh_done(); }));
  ASSERT_EQ(idle->set_token("late"), true);
  // No token at the first pass counts as success: the next pass is the long one away, not
  // within twenty short pauses.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(api_->refresh_tokens().empty());

  // The pauses are swapped here, so refreshes that follow each other quickly can only come from
  // the success pause.
  auto busy = make(/*success=*/20ms, /*error=*/10s);
  ASSERT_EQ(busy->set_token("tok"), true);
  busy->start_token_refresher();
  EXPECT_TRUE(api_->wait_for_refreshes(3));
}

TEST_F(AuthManagerTest, SettledStateWaitsForTheFirstRefreshWithinItsLimit) {
  store_->set_value("restored");
  {
    auto manager = make();
    auto gate = std::make_shared<Gate>();
    api_->push_refresh(std::string("fresh"), gate);
    EXPECT_EQ(run(manager->settled_state()), A);  // anonymous: at once
    manager->load_persisted_token();
    manager->start_token_refresher();
    ASSERT_TRUE(api_->wait_for_refreshes(1));
    auto settled = runtime_.spawn_future(manager->settled_state());
    // A timeout is the wanted result: the refresh is held, so settled_state must still be waiting.
    EXPECT_EQ(settled.wait_for(100ms), std::future_status::timeout);
    gate->open();
    ASSERT_EQ(settled.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(settled.get(), Au);
  }
  {
    auto manager = make(10s, 10s, /*settle=*/150ms);
    auto gate = std::make_shared<Gate>();
    api_->push_refresh(std::string("fresh"), gate);
    manager->load_persisted_token();
    manager->start_token_refresher();
    // Waits for two because both blocks share api_, and the first manager's refresh is already
    // counted.
    ASSERT_TRUE(api_->wait_for_refreshes(2));
    auto started = std::chrono::steady_clock::now();
    // The refresh stays held past the limit, so settled_state gives up waiting and reports the
    // state as it is, still checking.
    EXPECT_EQ(run(manager->settled_state()), C);
    // Allows 10 ms under the limit of 150 ms for timing differences.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
    gate->open();
  }
}

TEST_F(AuthManagerTest, DiskFollowsMemoryWhenSignOutRacesATokenWrite) {
  auto manager = make();
  auto gate = std::make_shared<Gate>();
  store_->hold_saves(gate);
  std::thread writer([&] { (void)manager->set_token("tok"); });
  // The writer is now inside its save, so the clear below is certain to overlap it.
  ASSERT_TRUE(store_->wait_for_saving());
  std::thread clearer([&] { manager->clear_persisted_token(); });
  // Memory is cleared first; the clearer's write then waits behind the held save.
  ASSERT_TRUE(eventually([&] { return manager->auth_state() == A; }));
  // The save of "tok" finishes first and the clear is written after it. In the opposite order
  // "tok" would remain on disk while memory holds no session, and the next start would restore it.
  gate->open();
  writer.join();
  clearer.join();
  EXPECT_EQ(manager->auth_state(), A);
  EXPECT_EQ(store_->value(), std::nullopt);
  // The last state the interface saw is the current one.
  ASSERT_FALSE(recorder_->entries().empty());
  EXPECT_EQ(recorder_->entries().back(), "auth:changed anonymous");
}

TEST_F(AuthManagerTest, ListenerCallsNeverOverlapAndMayReenter) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<AuthState> delivered;
  std::mutex mutex;
  // Declared after the variables the listener captures by reference, so at the end of the test
  // this pointer is released before they are.
  std::shared_ptr<AuthManager> manager;
  AuthManagerBuilder builder;
  builder.api = api_;
  builder.store = store_;
  builder.success_interval = 10s;
  builder.error_interval = 10s;
  builder.on_state_change = [&](AuthState state) {
    // fetch_add returns the count before the addition, so anything but 0 means that another
    // listener call has not yet ended.
    if (inside.fetch_add(1) != 0) overlapped = true;
    // Lengthens each call, so that an overlap between the threads would be likely to show.
    std::this_thread::sleep_for(2ms);
    {
      // The lock is released before the listener calls back into the manager: the nested
      // notification takes the same mutex, which is not recursive.
      std::lock_guard lock(mutex);
      delivered.push_back(state);
    }
    // A listener may call back into the manager without deadlock.
    if (state == Au && manager->auth_token() == "reenter") manager->clear_persisted_token();
    inside.fetch_sub(1);
  };
  // The listener reads `manager`, so the assignment must be complete before the first
  // notification; the threads start only after it.
  manager = build_auth_manager(runtime_, std::move(builder));

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        // Each thread alternates between setting and clearing, and the threads are out of step: at
        // k = 0, threads 1 and 3 set a token while 0 and 2 clear.
        if ((i + k) % 2) {
          (void)manager->set_token("t" + std::to_string(i));
        } else {
          manager->clear_persisted_token();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped.load());
  {
    std::lock_guard lock(mutex);
    // Which call came last differs from run to run, so the last delivered state is compared with
    // the manager's own and not with a fixed value.
    EXPECT_EQ(delivered.back(), manager->auth_state());
  }
  ASSERT_EQ(manager->set_token("reenter"), true);
  // The listener cleared the session from within the notification for Au, so set_token reports
  // success although the session has already ended when it returns.
  EXPECT_EQ(manager->auth_state(), A);
  std::lock_guard lock(mutex);
  EXPECT_EQ(delivered.back(), A);
}

TEST_F(AuthManagerTest, TokenCheckOutcomes) {
  struct Case {
    const char* name;
    FakeAuthApi::RefreshAnswer answer;
    AuthState state;
    std::optional<std::string> token;
    std::optional<std::string> stored;
  };
  // The token comes from outside and is saved only once the service has accepted it. A rejection
  // clears everything, while an unreachable service leaves the token usable but unsaved.
  const Case cases[] = {
      {"accepted", std::string("fresh"), Au, "fresh", "fresh"},
      {"rejected", std::unexpected(api::AuthError::unauthorized()), A, std::nullopt, std::nullopt},
      // Kept in memory only: "authenticated" always comes with a token.
      {"service unreachable", std::unexpected(server_error()), Au, "deep", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<FakeTokenStore>();
    api_ = std::make_shared<FakeAuthApi>();
    recorder_ = std::make_shared<Recorder>();
    auto manager = make();
    api_->push_refresh(c.answer);
    auto result = run(manager->authenticate_with_token("  deep "));
    // The result follows the service's answer, not the state: in the last case it is an error
    // although the manager ends up authenticated.
    EXPECT_EQ(result.has_value(), c.answer.has_value());
    EXPECT_EQ(api_->refresh_tokens(), std::vector<std::string>{"deep"});
    EXPECT_EQ(manager->auth_state(), c.state);
    EXPECT_EQ(manager->auth_token(), c.token);
    EXPECT_EQ(store_->value(), c.stored);
    // The session passes through checking before any outcome, so the interface does not see
    // "authenticated" before the service has been asked.
    EXPECT_EQ(recorder_->states().front(), C);
    EXPECT_EQ(recorder_->states().back(), c.state);
  }
  // A blank token gives the same text as set_token does, here wrapped in a refresh error.
  auto blank = run(make()->authenticate_with_token(" "));
  EXPECT_EQ(blank, std::unexpected(api::AuthError::refresh_failed("auth token cannot be blank")));
}

TEST_F(AuthManagerTest, KeptDeepLinkTokenIsCheckedAgainByTheRefresher) {
  auto manager = make(10s, /*error=*/20ms);
  api_->push_refresh(std::unexpected(server_error()));
  ASSERT_FALSE(run(manager->authenticate_with_token("deep")).has_value());
  // Queued before the refresher starts, so that its first pass already finds this answer.
  api_->push_refresh(std::string("fresh"));
  manager->start_token_refresher();
  ASSERT_TRUE(api_->wait_for_refreshes(2));
  // Three entries: checking and authenticated from the failed check, then authenticated again when
  // the refresher's success replaces the token.
  ASSERT_TRUE(recorder_->wait_for_entries(3));
  EXPECT_EQ(api_->refresh_tokens(), (std::vector<std::string>{"deep", "deep"}));
  // The store may be written after the refresh has been counted, so this polls for up to 500 times
  // 2 ms, about a second.
  for (int i = 0; i < 500 && store_->value() != "fresh"; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(store_->value(), "fresh");
}

TEST_F(AuthManagerTest, FailedLogoutIsLoggedWithItsDisplayText) {
  // A local API whose logout fails at once. Its refresh is there only because the interface
  // requires it; this test does not start the refresher.
  struct FailingLogout final : api::AuthApi {
    runtime::Task<std::expected<std::string, api::AuthError>> refresh(std::string) override {
      co_return "x";
    }
    runtime::Task<std::expected<void, api::AuthError>> logout(std::string) override {
      co_return std::unexpected(
          api::AuthError::logout_failed("Logout failed with status 401 Unauthorized"));
    }
  };
  // Built directly because the fixture's builder would use its own fake API. No listener is set,
  // so the manager must work without one.
  AuthManagerBuilder builder{.api = std::make_shared<FailingLogout>(),
                             .store = store_,
                             .success_interval = 10s,
                             .error_interval = 10s};
  auto failing = build_auth_manager(runtime_, std::move(builder));
  ASSERT_EQ(failing->set_token("tok"), true);
  failing->sign_out();
  const std::string line =
      "Server-side logout failed; token dies at its own expiry: LogoutError: Logout failed with "
      "status 401 Unauthorized";
  // The logout runs apart from sign_out, so the line is waited for first; only then does the count
  // show that it was written once.
  EXPECT_TRUE(logs_.wait_for(line));
  EXPECT_EQ(logs_.count_exact(line), 1u);
  EXPECT_EQ(failing->auth_state(), A);
  // No log line carries the token.
  EXPECT_THAT(logs_.text(), ::testing::Not(HasSubstr("tok\n")));
}

TEST(AuthManagerBuild, MissingIntervalsStopTheProgram) {
  // The runtime's threads are running: a plain fork could copy a lock one of them holds and hang.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  runtime::Runtime runtime(1, 1, "test-runtime");
  // Each call leaves out one interval. The API and the store are unset as well, so the expected
  // message also requires the interval check to come before either is used.
  EXPECT_DEATH((void)build_auth_manager(runtime, AuthManagerBuilder{.error_interval = 1s}),
               "success_interval must be set");
  EXPECT_DEATH((void)build_auth_manager(runtime, AuthManagerBuilder{.success_interval = 1s}),
               "error_interval must be set");
}

TEST(AuthStateChange, EmitsTellsTheUpdaterAndShowsTheMainWindow) {
  auto recorder = std::make_shared<Recorder>();
  std::vector<bool> signed_in;
  int shown = 0;
  AuthStateChangeHooks hooks{
      .set_update_signed_in = [&](bool value) { signed_in.push_back(value); },
      .emitter = recorder,
      .show_main_window = [&] { ++shown; }};
  // Checking counts as not signed in for the updater, and a repeated Au is passed on again rather
  // than dropped.
  for (auto state : {C, Au, Au, A}) on_auth_state_changed(hooks, state);
  EXPECT_THAT(signed_in, ElementsAre(false, true, true, false));
  EXPECT_THAT(recorder->entries(),
              ElementsAre("auth:changed checking", "auth:changed authenticated",
                          "auth:changed authenticated", "auth:changed anonymous"));
  // Two of the four states are authenticated, so showing the window on each of those would have
  // given 2.
  EXPECT_EQ(shown, 1);
  recorder->fail_emits(true);
  // Only the emitter is set, so this call also requires that the other two hooks may be left
  // empty.
  on_auth_state_changed({.emitter = recorder}, A);  // an emit failure is ignored
}

}  // namespace
}  // namespace murmurscope::auth_manager

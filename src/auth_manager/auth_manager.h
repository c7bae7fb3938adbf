// The sign-in session: the token, the state shown to the interface, and a change counter
// (generation) that decides which of several concurrent outcomes is applied. It restores the
// saved token at start, keeps it fresh with a background refresher, takes tokens from the
// interface and from deep links, clears and signs out, and reports every change to a listener.
//
// One instance per run, shared (shared_ptr) by commands, the deep-link task, the recording
// start and the uploaders; every member is safe to call from any thread or task. The lock
// over the session is held for field updates only, never across the network, the store, a
// log line or the listener, so the listener may call back into the manager.
//
// Consistency kept beyond the plain field updates:
// - persistence runs under its own lock and writes the state current at that moment (token
//   saved, or key removed), so a sign-out racing a token write always sticks on disk;
// - listener calls are delivered one at a time and carry the state current at delivery.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "api/auth_api.h"
#include "api/auth_error.h"
#include "auth_manager/auth_state.h"
#include "auth_manager/store.h"
#include "runtime/runtime.h"

namespace murmurscope::auth_manager {

using StateListener = std::function<void(AuthState)>;
using Duration = std::chrono::steady_clock::duration;

struct AuthManagerBuilder {
  std::shared_ptr<api::AuthApi> api{};
  std::shared_ptr<TokenStore> store{};
  StateListener on_state_change{};
  std::optional<Duration> success_interval{};        // pause after a refresh without error
  std::optional<Duration> error_interval{};          // pause after a refresh with an error
  Duration settle_limit = std::chrono::seconds(30);  // longest wait of settled_state
};

// The token a refresh sends and the generation it belongs to.
struct RefreshCandidate {
  std::string token;
  std::uint64_t generation = 0;
};

class AuthManager : public std::enable_shared_from_this<AuthManager> {
 public:
  static constexpr std::string_view kNotBearerToken =
      "auth token holds characters a bearer token cannot have";
  static constexpr Duration kSuccessInterval = std::chrono::seconds(3600);
  static constexpr Duration kErrorInterval = std::chrono::seconds(300);

  AuthManager(runtime::Runtime& runtime, AuthManagerBuilder builder);
  AuthManager(const AuthManager&) = delete;
  AuthManager& operator=(const AuthManager&) = delete;

  // Once at start: takes the saved token (state provisioned) if one is stored.
  void load_persisted_token();
  // Once at start: the refresher loop as a detached task (first pass at once). The loop ends
  // when the manager is released.
  void start_token_refresher();

  // Applies a trimmed token (state authenticated, saved). With an expected generation the
  // token is dropped (false) when the session changed meanwhile. Errors: "auth token cannot be
  // blank", and kNotBearerToken for a token that could never be sent (api::is_bearer_token).
  std::expected<bool, std::string> set_token(
      std::string_view token, std::optional<std::uint64_t> expected_generation = std::nullopt);
  void clear_persisted_token();
  // Clears locally, then tells the service in the background (without waiting).
  void sign_out();

  AuthState auth_state() const;
  // The token, only while authenticated.
  std::optional<std::string> auth_token() const;
  std::uint64_t generation() const;
  // The state, waiting (up to the settle limit) for the first refresh while it is pending.
  runtime::Task<AuthState> settled_state();
  // True once the refresher's first pass has ended, whether or not it had a token to refresh.
  bool initial_refresh_done() const { return initial_refresh_done_.load(); }

  // Refreshes the given token, or the current one when none is given.
  runtime::Task<std::expected<void, api::AuthError>> refresh_token(
      std::optional<RefreshCandidate> candidate = std::nullopt);
  // Checks a token from a deep link: the slot is emptied, the state becomes checking and the
  // token is refreshed. When the check fails for another reason than 401 and nothing else
  // changed meanwhile, the token stays in memory (not saved), so "authenticated" always has a
  // token; the refresher's next pass checks it again. A token that is not a bearer token is
  // refused as Unauthorized before anything changes.
  runtime::Task<std::expected<void, api::AuthError>> authenticate_with_token(std::string token);
  // The same check for a token from a deep link, taken only while the session is anonymous.
  // While a saved token is still being checked (provisioned or checking before the first
  // refresh ended) it waits for that check, at most the settle limit, so that a link clicked
  // in the first seconds after start still signs in when the saved token is rejected. Nothing
  // (no change, no request) when the session is not anonymous by then.
  runtime::Task<std::optional<std::expected<void, api::AuthError>>> authenticate_if_anonymous(
      std::string token);

 private:
  struct Inner {
    std::optional<std::string> token;
    std::uint64_t generation = 0;
    AuthState state = AuthState::Anonymous;
    bool token_persistable = true;  // false for a deep-link token kept after a failed check
  };

  // Empties the slot and sets checking (unless `only_if_anonymous` and the session is not
  // anonymous); the candidate carries the new generation.
  std::optional<RefreshCandidate> begin_token_check(std::string_view token, bool only_if_anonymous);
  runtime::Task<std::expected<void, api::AuthError>> refresh_with(
      std::optional<RefreshCandidate> candidate, bool keep_candidate_on_failure);
  static runtime::Task<void> refresher_loop(std::weak_ptr<AuthManager> weak);
  static runtime::Task<void> server_logout(std::shared_ptr<api::AuthApi> api, std::string token);
  void mark_initial_refresh_done();
  void persist_current();
  void notify();

  runtime::Runtime& runtime_;
  std::shared_ptr<api::AuthApi> api_;
  std::shared_ptr<TokenStore> store_;
  StateListener on_state_change_;
  Duration success_interval_;
  Duration error_interval_;
  Duration settle_limit_;

  mutable std::mutex inner_mutex_;
  Inner inner_;

  std::mutex persist_mutex_;
  std::uint64_t written_generation_ = 0;  // under persist_mutex_

  std::mutex notify_mutex_;
  std::atomic<bool> redeliver_{false};

  std::atomic<bool> initial_refresh_done_{false};
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>
      initial_refresh_channel_;
};

// Stops the program with "success_interval must be set" / "error_interval must be set" when
// an interval is missing.
std::shared_ptr<AuthManager> build_auth_manager(runtime::Runtime& runtime,
                                                AuthManagerBuilder builder);

// The registered instance: the store is "session.json" (key "token") in `store_folder`,
// protected by `protector`; intervals 3600 s and 300 s.
std::shared_ptr<AuthManager> setup_auth_manager(
    runtime::Runtime& runtime, std::shared_ptr<api::AuthApi> api,
    std::filesystem::path store_folder, std::shared_ptr<os::secret::TokenProtector> protector,
    StateListener on_state_change);

}  // namespace murmurscope::auth_manager

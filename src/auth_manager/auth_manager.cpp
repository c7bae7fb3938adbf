/*
 * Keeps one sign-in session and moves it between its four states. Each change raises the
 * generation under the session lock; the listener and the disk are then brought up to date from a
 * fresh read of the session. A refresh remembers the generation it started from, so a new token or
 * a refusal that belongs to an older session is dropped. The saved token has to be loaded before
 * the refresher starts, because the loop turns provisioned into checking once, ahead of its first
 * refresh.
 */
#include "auth_manager/auth_manager.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/bearer_token.h"
#include "base/fatal_stop.h"
#include "base/text.h"
#include "log_pipeline/log.h"

namespace murmurscope::auth_manager {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "Murmurscope::auth_manager";
constexpr const char* kBlankToken = "auth token cannot be blank";

[[noreturn]] void fatal(const char* text) {
  log::error(kTarget, "{}", text);
  log::flush(std::chrono::milliseconds(500));
  base::fatal_stop(text);
}

// The manager that is delivering a notification on this thread (re-entrant calls from the
// listener are folded into that delivery instead of waiting for themselves).
thread_local const void* delivering_manager = nullptr;

}  // namespace

// Missing intervals fall back to the defaults here, while build_auth_manager insists on them. The
// channel has capacity 0 because nothing is sent through it: waiters only react to its closing.
AuthManager::AuthManager(runtime::Runtime& runtime, AuthManagerBuilder builder)
    : runtime_(runtime),
      api_(std::move(builder.api)),
      store_(std::move(builder.store)),
      on_state_change_(std::move(builder.on_state_change)),
      success_interval_(builder.success_interval.value_or(kSuccessInterval)),
      error_interval_(builder.error_interval.value_or(kErrorInterval)),
      settle_limit_(builder.settle_limit),
      initial_refresh_channel_(runtime.executor(), 0) {}

std::shared_ptr<AuthManager> build_auth_manager(runtime::Runtime& runtime,
                                                AuthManagerBuilder builder) {
  if (!builder.success_interval) fatal("success_interval must be set");
  if (!builder.error_interval) fatal("error_interval must be set");
  // Shared ownership is required: the refresher gets a weak pointer to the object and would end at
  // once if no shared_ptr owned it.
  return std::make_shared<AuthManager>(runtime, std::move(builder));
}

std::shared_ptr<AuthManager> setup_auth_manager(
    runtime::Runtime& runtime, std::shared_ptr<api::AuthApi> api,
    std::filesystem::path store_folder, std::shared_ptr<os::secret::TokenProtector> protector,
    StateListener on_state_change) {
  AuthManagerBuilder builder;
  builder.api = std::move(api);
  builder.store = std::make_shared<FileTokenStore>(std::move(store_folder), std::move(protector));
  builder.on_state_change = std::move(on_state_change);
  builder.success_interval = AuthManager::kSuccessInterval;
  builder.error_interval = AuthManager::kErrorInterval;
  return build_auth_manager(runtime, std::move(builder));
}

// Deliveries from several threads queue on notify_mutex_. The state is read after the lock is
// taken, so a thread that waited may report the same state twice, but never an older one after a
// newer one.
void AuthManager::notify() {
  if (!on_state_change_) return;
  // Here the listener itself changed the session. A std::mutex must not be locked twice by one
  // thread, so the call leaves a mark and the running loop delivers once more.
  if (delivering_manager == this) {
    redeliver_.store(true);
    return;
  }
  std::lock_guard lock(notify_mutex_);
  delivering_manager = this;
  do {
    redeliver_.store(false);
    AuthState state = auth_state();
    // An exception must not escape, or delivering_manager would stay set and later calls on this
    // thread would only leave a mark.
    try {
      on_state_change_(state);
    } catch (...) {
      log::error(kTarget, "Auth state listener failed: {}",
                 base::describe_exception(std::current_exception()));
    }
  } while (redeliver_.exchange(false));
  delivering_manager = nullptr;
}

// Writes the state found under persist_mutex_, not the one the caller set. If a new token made
// generation 5 and a sign-out made 6 before either gets here, the first one in writes 6 and the
// other returns early, so the old token cannot come back.
void AuthManager::persist_current() {
  std::lock_guard persist_lock(persist_mutex_);
  Inner snapshot;
  {
    std::lock_guard lock(inner_mutex_);
    snapshot = inner_;
  }
  if (snapshot.generation <= written_generation_) return;  // a newer state is on disk already
  if (snapshot.state == AuthState::Authenticated && snapshot.token && snapshot.token_persistable) {
    if (auto saved = store_->save(*snapshot.token); !saved) {
      log::warn(kTarget, "Failed to persist token: {}", saved.error());
    }
  } else if (snapshot.state == AuthState::Anonymous) {
    if (auto removed = store_->remove(); !removed) {
      log::warn(kTarget, "Failed to clear persisted token: {}", removed.error());
    }
  } else {
    return;  // provisioned, checking, or a token that is only held in memory: disk stays
  }
  written_generation_ = snapshot.generation;
}

// A failed load and an empty store both leave the session anonymous, without a listener call. A
// restored token is withheld by auth_token() until a refresh makes the state authenticated.
void AuthManager::load_persisted_token() {
  auto loaded = store_->load();
  if (!loaded) {
    log::warn(kTarget, "Failed to load persisted token: {}. Starting with anonymous session.",
              loaded.error());
    return;
  }
  if (!*loaded) {
    log::info(kTarget, "No token found in persistent storage. Starting with anonymous session.");
    return;
  }
  {
    std::lock_guard lock(inner_mutex_);
    inner_.token = std::move(**loaded);
    inner_.token_persistable = true;
    inner_.state = AuthState::Provisioned;
    ++inner_.generation;
  }
  notify();
  log::info(kTarget, "Persisted token restored");
}

// The generation test and the update share one lock, so no change can slip in between. If a
// refresh started at 7 and a sign-out made it 8, the refreshed token arrives with 7 and is
// dropped, with nothing saved.
std::expected<bool, std::string> AuthManager::set_token(
    std::string_view token, std::optional<std::uint64_t> expected_generation) {
  std::string_view trimmed = base::trim_white_space(token);
  if (trimmed.empty()) return std::unexpected(std::string(kBlankToken));
  if (!api::is_bearer_token(trimmed)) return std::unexpected(std::string(kNotBearerToken));
  {
    std::lock_guard lock(inner_mutex_);
    if (expected_generation && inner_.generation != *expected_generation) return false;
    inner_.token = std::string(trimmed);
    inner_.token_persistable = true;
    ++inner_.generation;
    inner_.state = AuthState::Authenticated;
  }
  persist_current();
  notify();
  return true;
}

// Raises the generation even if the session was already anonymous, so a refresh still running
// cannot put its token back.
void AuthManager::clear_persisted_token() {
  {
    std::lock_guard lock(inner_mutex_);
    inner_.token.reset();
    inner_.state = AuthState::Anonymous;
    ++inner_.generation;
  }
  notify();
  persist_current();
}

void AuthManager::sign_out() {
  std::optional<std::string> token;
  {
    std::lock_guard lock(inner_mutex_);
    token = inner_.token;
  }
  clear_persisted_token();
  // The task owns the API pointer and the token but not the manager, so the logout does not keep
  // the manager alive.
  if (token) runtime_.spawn(server_logout(api_, std::move(*token)), "server logout");
}

runtime::Task<void> AuthManager::server_logout(std::shared_ptr<api::AuthApi> api,
                                               std::string token) {
  auto result = co_await api->logout(std::move(token));
  if (!result) {
    log::warn(kTarget, "Server-side logout failed; token dies at its own expiry: {}",
              result.error().display());
  }
}

AuthState AuthManager::auth_state() const {
  std::lock_guard lock(inner_mutex_);
  return inner_.state;
}

std::optional<std::string> AuthManager::auth_token() const {
  std::lock_guard lock(inner_mutex_);
  if (inner_.state != AuthState::Authenticated) return std::nullopt;
  return inner_.token;
}

std::uint64_t AuthManager::generation() const {
  std::lock_guard lock(inner_mutex_);
  return inner_.generation;
}

// Waits only for the refresher's first pass. Once that has ended, a later checking state is
// returned as it is, without a wait.
runtime::Task<AuthState> AuthManager::settled_state() {
  AuthState state = auth_state();
  if (state == AuthState::Anonymous || state == AuthState::Authenticated) co_return state;
  if (initial_refresh_done_.load()) co_return auth_state();
  using namespace asio::experimental::awaitable_operators;
  // as_tuple delivers the channel's close and a cancelled timer as plain results instead of
  // exceptions, so whichever comes first ends the wait. A channel closed just after the flag was
  // tested completes the receive at once.
  asio::steady_timer timer(co_await asio::this_coro::executor, settle_limit_);
  // Closing the channel (first refresh done) wakes every waiter at once.
  co_await (initial_refresh_channel_.async_receive(asio::as_tuple(asio::use_awaitable)) ||
            timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return auth_state();
}

void AuthManager::mark_initial_refresh_done() {
  if (!initial_refresh_done_.exchange(true)) initial_refresh_channel_.close();
}

runtime::Task<std::expected<void, api::AuthError>> AuthManager::refresh_token(
    std::optional<RefreshCandidate> candidate) {
  co_return co_await refresh_with(std::move(candidate), false);
}

// A new token goes through set_token, a refusal clears the session, and other failures clear
// nothing. The callers that emptied the slot beforehand pass keep_candidate_on_failure to have
// their token put back.
runtime::Task<std::expected<void, api::AuthError>> AuthManager::refresh_with(
    std::optional<RefreshCandidate> given, bool keep_candidate_on_failure) {
  RefreshCandidate candidate;
  if (given) {
    candidate = std::move(*given);
  } else {
    std::lock_guard lock(inner_mutex_);
    // Having no token counts as success, so the refresher then pauses for success_interval_.
    if (!inner_.token) co_return std::expected<void, api::AuthError>{};
    candidate = {*inner_.token, inner_.generation};
  }

  // A token that cannot be sent (one restored from an older file, say) is as good as refused.
  std::expected<std::string, api::AuthError> refreshed =
      std::unexpected(api::AuthError::unauthorized());
  if (api::is_bearer_token(candidate.token)) refreshed = co_await api_->refresh(candidate.token);
  if (refreshed) {
    // Dropped silently when the session changed while the request ran.
    (void)set_token(*refreshed, candidate.generation);
    co_return std::expected<void, api::AuthError>{};
  }

  const api::AuthError& error = refreshed.error();
  if (error.kind == api::AuthError::Kind::Unauthorized) {
    bool cleared = false;
    {
      std::lock_guard lock(inner_mutex_);
      // The refusal of an old token must not end a newer session: with candidate 7 and current 8
      // the session stays, though the caller still gets the error.
      if (inner_.generation == candidate.generation) {
        inner_.token.reset();
        inner_.state = AuthState::Anonymous;
        ++inner_.generation;
        cleared = true;
      }
    }
    if (cleared) {
      log::warn(kTarget, "auth token refresh was unauthorized; session cleared");
      notify();
      persist_current();
    }
    co_return std::unexpected(error);
  }

  bool changed = false;
  {
    std::lock_guard lock(inner_mutex_);
    if (inner_.state == AuthState::Checking) {
      if (keep_candidate_on_failure && inner_.generation == candidate.generation) {
        inner_.token = candidate.token;
        // persist_current leaves the disk alone for this token until a later refresh succeeds and
        // set_token marks it persistable again.
        inner_.token_persistable = false;
      }
      inner_.state = AuthState::Authenticated;
      ++inner_.generation;
      changed = true;
    }
  }
  if (changed) notify();
  log::warn(kTarget, "Failed to refresh token: {}", error.debug());
  co_return std::unexpected(error);
}

std::optional<RefreshCandidate> AuthManager::begin_token_check(std::string_view token,
                                                               bool only_if_anonymous) {
  RefreshCandidate candidate{std::string(token), 0};
  {
    std::lock_guard lock(inner_mutex_);
    // Tested under the same lock as the change: of two links arriving together, the second finds
    // the state checking and is turned away.
    if (only_if_anonymous && inner_.state != AuthState::Anonymous) return std::nullopt;
    inner_.token.reset();
    inner_.state = AuthState::Checking;
    // Going from 4 to 5, the candidate carries 5: its own refresh still matches, while the result
    // of one begun at 4 is dropped.
    candidate.generation = ++inner_.generation;
  }
  notify();
  return candidate;
}

runtime::Task<std::expected<void, api::AuthError>> AuthManager::authenticate_with_token(
    std::string token) {
  std::string_view trimmed = base::trim_white_space(token);
  if (trimmed.empty()) co_return std::unexpected(api::AuthError::refresh_failed(kBlankToken));
  if (!api::is_bearer_token(trimmed)) co_return std::unexpected(api::AuthError::unauthorized());
  auto candidate = begin_token_check(trimmed, false);
  co_return co_await refresh_with(std::move(candidate), true);
}

runtime::Task<std::optional<std::expected<void, api::AuthError>>>
AuthManager::authenticate_if_anonymous(std::string token) {
  using Outcome = std::optional<std::expected<void, api::AuthError>>;
  std::string_view trimmed = base::trim_white_space(token);
  if (trimmed.empty())
    co_return Outcome(std::unexpected(api::AuthError::refresh_failed(kBlankToken)));
  // A link any page can open must not leave a token behind that blocks the next one.
  if (!api::is_bearer_token(trimmed))
    co_return Outcome(std::unexpected(api::AuthError::unauthorized()));
  // A saved token still being checked may yet turn out rejected: the link waits for that.
  AuthState now = auth_state();
  if ((now == AuthState::Provisioned || now == AuthState::Checking) &&
      !initial_refresh_done_.load())
    log::info(kTarget, "A deep-link sign-in waits for the saved session's check");
  (void)co_await settled_state();
  // The state is tested again because the wait may have ended with the saved token accepted, or at
  // the limit with the check still running. Either way the link is not taken.
  auto candidate = begin_token_check(trimmed, true);
  if (!candidate) co_return std::nullopt;
  co_return Outcome(co_await refresh_with(std::move(candidate), true));
}

void AuthManager::start_token_refresher() {
  runtime_.spawn(refresher_loop(weak_from_this()), "token refresher");
}

runtime::Task<void> AuthManager::refresher_loop(std::weak_ptr<AuthManager> weak) {
  {
    auto self = weak.lock();
    if (!self) co_return;
    log::info(kTarget, "Starting token refresher loop");
    bool changed = false;
    {
      std::lock_guard lock(self->inner_mutex_);
      if (self->inner_.state == AuthState::Provisioned) {
        self->inner_.state = AuthState::Checking;
        ++self->inner_.generation;
        changed = true;
      }
    }
    if (changed) self->notify();
  }
  bool first = true;
  while (true) {
    Duration pause;
    {
      // The strong reference lasts for one pass and is gone before the pause; held across the
      // sleep, it would keep a released manager alive.
      auto self = weak.lock();
      if (!self) co_return;
      auto result = co_await self->refresh_token();
      if (first) {
        // Set whatever the result was, so that waiters in settled_state are also released after an
        // error.
        self->mark_initial_refresh_done();
        first = false;
      }
      pause = result ? self->success_interval_ : self->error_interval_;
    }
    co_await runtime::sleep_for(pause);
  }
}

}  // namespace murmurscope::auth_manager

/*
 * Stands in for platform services by writing each request into memory and answering from preset
 * state. Each class guards its own fields with its own mutex, so calls may come from several
 * threads, and accessors return copies. A failure text, once set, is returned by every later call
 * that consults it until it is cleared.
 */
#include "shell/headless/headless_facilities.h"

namespace murmurscope::shell::headless {

// The call is stored before the failure is looked at, so a test can see what was attempted even
// when the answer was an error.
std::expected<void, std::string> RecordingOpener::record(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::expected<void, std::string> RecordingOpener::open_url(std::string_view url) {
  return record({Call::Kind::kUrl, std::string(url)});
}
std::expected<void, std::string> RecordingOpener::open_path(const std::filesystem::path& path) {
  return record({Call::Kind::kPath, path.string()});
}
std::expected<void, std::string> RecordingOpener::reveal_item_in_dir(
    const std::filesystem::path& path) {
  return record({Call::Kind::kReveal, path.string()});
}

std::vector<RecordingOpener::Call> RecordingOpener::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingOpener::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

// Adds one list per call, so repeated registrations stay separate and an empty span still leaves
// an empty entry.
std::expected<void, std::string> RecordingDeepLinkRegistrar::register_schemes(
    std::span<const std::string> schemes) {
  std::lock_guard lock(mutex_);
  registrations_.emplace_back(schemes.begin(), schemes.end());
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::vector<std::vector<std::string>> RecordingDeepLinkRegistrar::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

void RecordingDeepLinkRegistrar::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::expected<SingleInstance::Role, std::string> FakeSingleInstance::acquire(
    std::string_view identifier, std::span<const std::string> /*args*/, std::string_view /*cwd*/,
    Notice on_notice) {
  // Identifier and notice are kept whatever the role, so notify() reaches the callback even after
  // a non-primary answer. Only kPrimary marks the instance as held. A second acquire() replaces
  // both values.
  std::lock_guard lock(mutex_);
  identifier_ = std::string(identifier);
  notice_ = std::move(on_notice);
  held_ = role_ == Role::kPrimary;
  return role_;
}

void FakeSingleInstance::release() {
  std::lock_guard lock(mutex_);
  // Like the real facility: giving up an instance that is not held does nothing.
  if (held_) ++releases_;
  // The identifier stays, so acquired_identifier() still answers after a release.
  held_ = false;
  notice_ = nullptr;
}

ProcessHandover FakeSingleInstance::hand_over() {
  // Called without holding the mutex: release() locks it itself, and std::mutex is not recursive.
  release();
  return {{"FAKE_INSTANCE=handed"}, {}};
}

// Affects the next acquire() only; an instance already held stays held.
void FakeSingleInstance::set_role(Role role) {
  std::lock_guard lock(mutex_);
  role_ = role;
}

bool FakeSingleInstance::notify(std::vector<std::string> args, std::string cwd) {
  Notice notice;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock but called outside it, so the callback may itself call release() or
    // another method here without deadlocking.
    notice = notice_;
  }
  if (!notice) return false;
  notice(std::move(args), std::move(cwd));
  return true;
}

std::optional<std::string> FakeSingleInstance::acquired_identifier() const {
  std::lock_guard lock(mutex_);
  return identifier_;
}

int FakeSingleInstance::release_count() const {
  std::lock_guard lock(mutex_);
  return releases_;
}

std::expected<void, std::string> FakeAutostart::set(bool enabled) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  enabled_ = enabled;
  return {};
}

std::expected<void, std::string> FakeAutostart::enable() { return set(true); }
std::expected<void, std::string> FakeAutostart::disable() { return set(false); }

std::expected<bool, std::string> FakeAutostart::is_enabled() {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  return enabled_;
}

// Ignores the failure text, unlike is_enabled(), so a test can check that a failed call left the
// flag alone.
bool FakeAutostart::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void FakeAutostart::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

}  // namespace murmurscope::shell::headless

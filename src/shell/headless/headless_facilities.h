// The headless backend's stand-ins for the platform facilities: an opener, a deep-link
// registrar, a single-instance facility and a log-on start that record what they were asked and
// fail on demand.
// Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/app/autostart.h"
#include "shell/core/app/deep_link_registrar.h"
#include "shell/core/app/opener.h"
#include "shell/core/app/single_instance.h"

namespace murmurscope::shell::headless {

class RecordingOpener : public Opener {
 public:
  struct Call {
    enum class Kind { kUrl, kPath, kReveal };
    Kind kind;
    std::string target;
    bool operator==(const Call&) const = default;
  };

  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> reveal_item_in_dir(const std::filesystem::path& path) override;

  std::vector<Call> calls() const;
  // Every later call fails with `text` (nothing: succeed again). Failed calls are recorded too.
  void fail_with(std::optional<std::string> text);

 private:
  std::expected<void, std::string> record(Call call);
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::optional<std::string> failure_;
};

class RecordingDeepLinkRegistrar : public DeepLinkRegistrar {
 public:
  std::expected<void, std::string> register_schemes(std::span<const std::string> schemes) override;
  std::vector<std::vector<std::string>> registrations() const;
  void fail_with(std::optional<std::string> text);

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> registrations_;
  std::optional<std::string> failure_;
};

class FakeSingleInstance : public SingleInstance {
 public:
  std::expected<Role, std::string> acquire(std::string_view identifier,
                                           std::span<const std::string> args, std::string_view cwd,
                                           Notice on_notice) override;
  void release() override;
  // Gives the instance up as release() does and hands over {"FAKE_INSTANCE=handed"}.
  ProcessHandover hand_over() override;

  // What acquire() answers (kPrimary unless set).
  void set_role(Role role);
  // A second instance tells the running one; false when nobody acquired.
  bool notify(std::vector<std::string> args, std::string cwd);
  std::optional<std::string> acquired_identifier() const;
  int release_count() const;

 private:
  mutable std::mutex mutex_;
  Role role_ = Role::kPrimary;
  std::optional<std::string> identifier_;
  Notice notice_;
  bool held_ = false;
  int releases_ = 0;
};

// Log-on start as a flag in memory (off at first).
class FakeAutostart : public Autostart {
 public:
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

  bool enabled() const;
  // Every later call fails with `text` and changes nothing (nothing: succeed again).
  void fail_with(std::optional<std::string> text);

 private:
  std::expected<void, std::string> set(bool enabled);
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::optional<std::string> failure_;
};

}  // namespace murmurscope::shell::headless

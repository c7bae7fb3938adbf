// Starts this program when the user logs on. Any thread; members must not block for long.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace murmurscope::shell {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

// What a backend without log-on start answers.
class UnsupportedAutostart final : public Autostart {
 public:
  static constexpr std::string_view kText = "autostart is not available on this platform";
  std::expected<void, std::string> enable() override { return std::unexpected(std::string(kText)); }
  std::expected<void, std::string> disable() override {
    return std::unexpected(std::string(kText));
  }
  std::expected<bool, std::string> is_enabled() override {
    return std::unexpected(std::string(kText));
  }
};

}  // namespace murmurscope::shell

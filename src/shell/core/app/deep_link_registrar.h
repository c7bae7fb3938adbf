// Makes the operating system start this program for addresses of the given schemes. Any thread.
#pragma once

#include <expected>
#include <span>
#include <string>

namespace murmurscope::shell {

class DeepLinkRegistrar {
 public:
  virtual ~DeepLinkRegistrar() = default;
  virtual std::expected<void, std::string> register_schemes(
      std::span<const std::string> schemes) = 0;
};

}  // namespace murmurscope::shell

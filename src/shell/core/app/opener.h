// Opens things with the user's default programs, without waiting for them. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace murmurscope::shell {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  virtual std::expected<void, std::string> reveal_item_in_dir(
      const std::filesystem::path& path) = 0;
};

}  // namespace murmurscope::shell

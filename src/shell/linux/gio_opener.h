// Opens addresses, files and folders with the user's default programs through GIO, which starts
// the program directly (no shell) and does not wait for it. Which addresses and paths may be
// opened is the caller's policy. Any thread.
#pragma once

#include "shell/core/app/opener.h"

namespace murmurscope::shell::linux {

class GioOpener : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  // Opens the folder that holds `path`.
  std::expected<void, std::string> reveal_item_in_dir(const std::filesystem::path& path) override;
};

}  // namespace murmurscope::shell::linux

// Makes the desktop start this program for addresses of the application's schemes: writes a
// hidden handler entry "<identifier>-handler.desktop" into the user's applications folder
// ($XDG_DATA_HOME/applications) with MimeType "x-scheme-handler/<scheme>;" for each scheme and
// Exec "<the executable>" %u, then makes it the default handler of each scheme through GIO
// (which records it in $XDG_CONFIG_HOME/mimeapps.list). No program is run.
//
// The folders are GLib's (g_get_user_data_dir, g_get_user_config_dir): GLib reads the XDG
// variables once per process. Any thread.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "shell/core/app/deep_link_registrar.h"

namespace murmurscope::shell::linux {

// Letters, digits, "+", "-", "." after a leading letter; written in lower case.
bool is_valid_scheme(std::string_view scheme);

class XdgDeepLinkRegistrar : public DeepLinkRegistrar {
 public:
  struct Options {
    std::string identifier;    // names the entry file
    std::string product_name;  // the entry's Name
    std::filesystem::path executable;
  };

  explicit XdgDeepLinkRegistrar(Options options);

  std::expected<void, std::string> register_schemes(std::span<const std::string> schemes) override;

  std::string desktop_id() const;
  std::filesystem::path desktop_file_path() const;

 private:
  Options options_;
};

}  // namespace murmurscope::shell::linux

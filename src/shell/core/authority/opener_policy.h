// The opener's limits: it opens http(s), mailto and tel URLs that its scope allows, and paths
// inside the application's local data folder, nothing else (no file: URLs, no other schemes, no
// executables elsewhere). Immutable after construction; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/core/authority/authority.h"
#include "shell/core/authority/path_scope.h"
#include "shell/core/authority/url_scope.h"

namespace murmurscope::shell {

class OpenerPolicy {
 public:
  // `opener_scope` is the "opener" global scope; `local_data` the local data folder.
  static std::expected<OpenerPolicy, std::string> create(const Scope& opener_scope,
                                                         const std::filesystem::path& local_data);

  bool allows_url(std::string_view url) const;
  // The resolved path to open, or an error text naming the path.
  std::expected<std::filesystem::path, std::string> check_path(
      const std::filesystem::path& path) const;

 private:
  UrlScope urls_;
  PathScope paths_;
};

}  // namespace murmurscope::shell

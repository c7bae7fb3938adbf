// Answers page requests of the shell's own scheme from the embedded interface files.
// Holds a reference to the files, which must outlive the server; serve() is const and
// may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/assets/embedded_files.h"

namespace murmurscope::shell {

struct AssetResponse {
  int status = 0;
  std::string mime;
  std::vector<std::uint8_t> body;
};

// The content type of a file by its extension (case-insensitive).
std::string_view mime_type_for(std::string_view path);

// The request path reduced to an absolute path without query, fragment, percent escapes,
// ".", ".." (which stops at the root) or empty segments; nothing for a path that carries
// a NUL, a backslash or a broken escape.
std::optional<std::string> normalize_request_path(std::string_view request_path);

class AssetServer {
 public:
  explicit AssetServer(const EmbeddedFiles& files) : files_(files) {}

  // Tries the exact path, then "{path}.html", then "{path}/index.html", then "/index.html",
  // so that client routes such as "/auth" open the main page.
  AssetResponse serve(std::string_view request_path) const;

 private:
  const EmbeddedFiles& files_;
};

}  // namespace murmurscope::shell

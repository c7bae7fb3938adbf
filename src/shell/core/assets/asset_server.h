// Answers page requests of the shell's own scheme from the embedded interface files, and gives
// every page what the program tells it: its settings, as a meta element the page's scripts read
// before anything else, and its content security policy, as the response header. Holds a
// reference to the files, which must outlive the server; serve() is const and may be called from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/assets/embedded_files.h"

namespace murmurscope::shell {

struct AssetResponse {
  int status = 0;
  std::string mime;
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers{};
};

// Added to every HTML page.
struct PageValues {
  // A JSON object, put into the head as <meta name="murmurscope-settings" content="…">.
  std::string settings_json;
  // Sent as the response header "Content-Security-Policy"; empty: no policy.
  std::string content_security_policy;
  bool operator==(const PageValues&) const = default;
};

inline constexpr std::string_view kPageSettingsMetaName = "murmurscope-settings";

// The page with the settings' meta element inserted right after its "<head>" and the character
// set declaration that opens it (or at its start when it has no head), the value escaped.
std::string with_page_values(std::string_view html, const PageValues& values);

// The content type of a file by its extension (case-insensitive).
std::string_view mime_type_for(std::string_view path);

// The request path reduced to an absolute path without query, fragment, percent escapes,
// ".", ".." (which stops at the root) or empty segments; nothing for a path that carries
// a NUL, a backslash or a broken escape.
std::optional<std::string> normalize_request_path(std::string_view request_path);

class AssetServer {
 public:
  explicit AssetServer(const EmbeddedFiles& files, PageValues pages = {})
      : files_(files), pages_(std::move(pages)) {}

  // Tries the exact path, then "{path}.html", then "{path}/index.html", then "/index.html",
  // so that client routes such as "/auth" open the main page.
  AssetResponse serve(std::string_view request_path) const;

 private:
  const EmbeddedFiles& files_;
  PageValues pages_;
};

}  // namespace murmurscope::shell

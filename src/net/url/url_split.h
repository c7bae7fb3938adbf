// A small URL splitter that reads absolute addresses the way browsers do (the WHATWG URL
// rules) rather than RFC 3986: surrounding spaces and control characters are stripped, tabs
// and line breaks inside are removed, characters a browser would percent-encode are accepted,
// and "." / ".." path segments are resolved. It splits; it does not normalise hosts (no IDNA,
// no IPv4 number forms), which its callers do not look at. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmurscope::net {

struct UrlParts {
  std::string scheme;               // lower-cased, without ":"
  bool has_authority = false;       // "//" followed the scheme (always true for http(s))
  std::string userinfo;             // as written, without "@"
  std::string host;                 // as written (lower-cased for special schemes)
  std::optional<std::string> port;  // digits as written; none when absent or empty
  std::string path;          // percent-encoded as a browser would; "" or "/…" unless opaque
  bool opaque_path = false;  // "scheme:text" without a slash after the colon
  std::optional<std::string> query;     // without "?", as written
  std::optional<std::string> fragment;  // without "#"
};

// None when the text is not an absolute URL (no scheme, a bad host or port, no host where
// the scheme needs one).
std::optional<UrlParts> split_url(std::string_view text);

// http, https, ws, wss, ftp and file: the schemes whose URLs browsers read with extra rules.
bool is_special_scheme(std::string_view scheme);

}  // namespace murmurscope::net

// A strict parser of absolute URLs (RFC 3986 form) for scope decisions. It refuses what
// different URL parsers read differently (backslashes, white space and control characters,
// several "@" in the authority, percent-escapes in the host), so that the address a scope
// approves is the address a client will contact. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace murmurscope::shell {

struct ParsedUrl {
  std::string scheme;          // lower-cased
  bool has_authority = false;  // "//" followed the scheme
  std::optional<std::string> userinfo;
  std::string host;                     // lower-cased; IPv6 literals keep their brackets
  std::optional<std::uint16_t> port;    // as written; see effective_port()
  std::string path;                     // as written ("" or starting with "/"; opaque for mailto:)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The written port, else the default port of http(s)/ws(s); none for other schemes.
  std::optional<std::uint16_t> effective_port() const;
  bool operator==(const ParsedUrl&) const = default;
};

std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

// Default port of a scheme ("http" 80, "https" 443, "ws" 80, "wss" 443).
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace murmurscope::shell

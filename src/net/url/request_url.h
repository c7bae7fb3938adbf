// The address of a request this program sends (http, https, ws, wss), read once so that what
// was checked is what is contacted. It follows the URL Standard's rules for these schemes, but
// refuses every spelling that the standard only repairs (a validation error) and that another
// reader may take differently: white space or control characters anywhere, anything but
// exactly "//" after the scheme, a backslash before the query, a user name or password. Hosts
// come out as ASCII (international names as punycode, IPv4 numbers in dotted form), the path
// with its dot segments resolved, both percent-encoded as browsers send them; the fragment is
// dropped. Error texts never quote the address (it may carry a signature). Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace murmurscope::net {

struct RequestUrl {
  std::string scheme;                 // "http", "https", "ws" or "wss"
  std::string host;                   // lower-case ASCII; IPv6 in brackets
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // "/" at least
  std::optional<std::string> query;   // without "?"

  bool secure() const { return scheme == "https" || scheme == "wss"; }
  std::uint16_t effective_port() const;
  std::string target() const;  // path, then "?" and the query if any
  std::string href() const;    // the whole address as it is sent
  bool operator==(const RequestUrl&) const = default;
};

std::expected<RequestUrl, std::string> parse_request_url(std::string_view text);

}  // namespace murmurscope::net

// The client key URL (DSN) of the error-reporting service:
//   https://<32 lower-case hex public key>@<host>[:port][/<path prefix>]/<numeric project id>
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace murmurscope::error_reporting {

struct DsnError {
  enum class Kind {
    NotHttps,          // the scheme is not "https"
    InvalidPublicKey,  // the user part is missing or not 32 lower-case hexadecimal digits
    InvalidHost,       // no host, or characters a host cannot have
    InvalidPort,
    InvalidProjectId,  // the last path segment is missing or not a number
    Unexpected,        // a query, a fragment or another part the form does not have
  };
  Kind kind = Kind::Unexpected;

  std::string display() const;  // "invalid error-reporting DSN: …"
  std::string debug() const;    // "InvalidPort"
  bool operator==(const DsnError&) const = default;
};

struct Dsn {
  std::string public_key;
  std::string host;         // as written; an IPv6 address keeps its brackets
  std::uint16_t port = 0;   // 0: the scheme's default
  std::string path_prefix;  // "" or "/prefix" (no trailing "/")
  std::string project_id;

  // "https://host[:port]{prefix}/api/{project_id}/envelope/"
  std::string envelope_url() const;
  // The DSN in its canonical text form.
  std::string to_string() const;
  bool operator==(const Dsn&) const = default;
};

std::expected<Dsn, DsnError> parse_dsn(std::string_view text);

}  // namespace murmurscope::error_reporting

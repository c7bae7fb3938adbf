/*
 * Splits a client key URL from left to right into scheme, key, host, port, path prefix and project
 * id, and checks each part against a narrow character set. The first check that fails decides the
 * error, so a text with several mistakes reports one. Nothing is decoded or normalised, and the
 * Dsn keeps the parts as written apart from the port, which becomes a number. The two URL builders
 * put the same parts together again, for sending and for the envelope.
 */
#include "error_reporting/dsn.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/whole_number.h"

namespace murmurscope::error_reporting {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leaves out "%", "_" and non-ASCII letters, so an international name must be given in its ASCII
// form.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.';
}

// "%" is missing here too, so a path with escapes is refused.
bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Shortens the error returns; the result converts to the expected type of parse_dsn.
std::unexpected<DsnError> fail(DsnError::Kind kind) { return std::unexpected(DsnError{kind}); }

}  // namespace

std::string DsnError::display() const {
  std::string_view reason;
  switch (kind) {
    case Kind::NotHttps:
      reason = "the address must use https";
      break;
    case Kind::InvalidPublicKey:
      reason = "the public key must be 32 lower-case hexadecimal digits";
      break;
    case Kind::InvalidHost:
      reason = "the host is missing or invalid";
      break;
    case Kind::InvalidPort:
      reason = "the port is invalid";
      break;
    case Kind::InvalidProjectId:
      reason = "the path must end in a numeric project id";
      break;
    case Kind::Unexpected:
      reason = "the address has parts a client key cannot have";
      break;
  }
  return fmt::format("invalid error-reporting DSN: {}", reason);
}

std::string DsnError::debug() const {
  switch (kind) {
    case Kind::NotHttps:
      return "NotHttps";
    case Kind::InvalidPublicKey:
      return "InvalidPublicKey";
    case Kind::InvalidHost:
      return "InvalidHost";
    case Kind::InvalidPort:
      return "InvalidPort";
    case Kind::InvalidProjectId:
      return "InvalidProjectId";
    case Kind::Unexpected:
      return "Unexpected";
  }
  return "Unexpected";
}

// The project id moves behind "/api/": prefix "/sub" and project "42" give the path
// "/sub/api/42/envelope/". The key is not part of this address.
std::string Dsn::envelope_url() const {
  std::string authority = port == 0 ? host : fmt::format("{}:{}", host, port);
  return fmt::format("https://{}{}/api/{}/envelope/", authority, path_prefix, project_id);
}

// Port 0 is left out, while a port that was written stays, even when it is the https default.
std::string Dsn::to_string() const {
  std::string authority = port == 0 ? host : fmt::format("{}:{}", host, port);
  return fmt::format("https://{}@{}{}/{}", public_key, authority, path_prefix, project_id);
}

std::expected<Dsn, DsnError> parse_dsn(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return fail(DsnError::Kind::NotHttps);
  text.remove_prefix(kScheme.size());
  // Tested on the whole remainder first, so the later steps need to deal only with an authority
  // and a path.
  if (text.find_first_of("?#") != std::string_view::npos) return fail(DsnError::Kind::Unexpected);

  // Without a slash the authority takes the whole text and the path is empty, which fails later as
  // a missing project id.
  std::size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);

  // The last "@" separates key and host. An earlier one stays in the key and fails the hexadecimal
  // test.
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return fail(DsnError::Kind::InvalidPublicKey);
  std::string_view key = authority.substr(0, at);
  // The exact length and digit set also refuse the "key:secret" form of user part.
  if (key.size() != 32 || !std::all_of(key.begin(), key.end(), is_lower_hex)) {
    return fail(DsnError::Kind::InvalidPublicKey);
  }
  std::string_view host_port = authority.substr(at + 1);

  Dsn dsn;
  dsn.public_key = std::string(key);
  std::string_view port_text;
  // An IPv6 address contains colons, so the port can be looked for only behind the closing
  // bracket.
  if (host_port.starts_with('[')) {
    std::size_t close = host_port.find(']');
    // A position of 1 means "[]", an empty address.
    if (close == std::string_view::npos || close == 1) return fail(DsnError::Kind::InvalidHost);
    std::string_view inside = host_port.substr(1, close - 1);
    if (!std::all_of(inside.begin(), inside.end(), [](char c) {
          return is_lower_hex(c) || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        })) {
      return fail(DsnError::Kind::InvalidHost);
    }
    dsn.host = std::string(host_port.substr(0, close + 1));
    std::string_view rest = host_port.substr(close + 1);
    if (!rest.empty()) {
      // Only a port may follow the bracket.
      if (!rest.starts_with(':')) return fail(DsnError::Kind::InvalidHost);
      port_text = rest.substr(1);
      if (port_text.empty()) return fail(DsnError::Kind::InvalidPort);
    }
  } else {
    std::size_t colon = host_port.find(':');
    std::string_view host = host_port.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char) ||
        host.starts_with('.') || host.starts_with('-') || host.ends_with('.') ||
        host.find("..") != std::string_view::npos) {
      return fail(DsnError::Kind::InvalidHost);
    }
    dsn.host = std::string(host);
    if (colon != std::string_view::npos) {
      port_text = host_port.substr(colon + 1);
      // Refused here because an empty port_text means "no port given" further down; "host:" would
      // otherwise pass as the default port.
      if (port_text.empty()) return fail(DsnError::Kind::InvalidPort);
    }
  }
  if (!port_text.empty()) {
    // Five digits at most keep the number at or below 99999, so it fits before the range test.
    if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(), is_digit)) {
      return fail(DsnError::Kind::InvalidPort);
    }
    // A failed conversion becomes 0 and is refused together with a written 0, which in Dsn stands
    // for the default port.
    const unsigned port = base::parse_whole_number<unsigned>(port_text).value_or(0);
    if (port == 0 || port > 65535) return fail(DsnError::Kind::InvalidPort);
    dsn.port = static_cast<std::uint16_t>(port);
  }

  // Refuses both an empty path and a lone "/".
  if (path.size() < 2) return fail(DsnError::Kind::InvalidProjectId);
  if (!std::all_of(path.begin(), path.end(), is_path_char)) return fail(DsnError::Kind::Unexpected);
  // The last slash divides prefix and project: "/a/b/42" gives "/a/b" and "42", and "/42" gives an
  // empty prefix. A trailing slash leaves the project empty and is refused.
  std::size_t last = path.rfind('/');
  std::string_view project = path.substr(last + 1);
  if (project.empty() || !std::all_of(project.begin(), project.end(), is_digit)) {
    return fail(DsnError::Kind::InvalidProjectId);
  }
  dsn.path_prefix = std::string(path.substr(0, last));
  if (dsn.path_prefix.find("//") != std::string::npos) return fail(DsnError::Kind::Unexpected);
  // Dot segments would be resolved away by the HTTP client: the address must say what it means.
  for (std::string_view rest = dsn.path_prefix; !rest.empty();) {
    rest.remove_prefix(1);  // the "/"
    // Each pass starts at a slash and takes the text up to the next one, so "/a/../b" stops at its
    // second segment. Whole segments are compared, so "/a..b" passes.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment == "." || segment == "..") return fail(DsnError::Kind::Unexpected);
    rest.remove_prefix(segment.size());
  }
  dsn.project_id = std::string(project);
  return dsn;
}

}  // namespace murmurscope::error_reporting

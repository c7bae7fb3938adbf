// Outbound HTTP(S) for every native module. One client owns one libcurl multi handle driven by
// its own thread ("murmurscope-http"); a request is a task on the shell runtime that resumes on
// the awaiting task's executor when the transfer ends. Clients are shared (shared_ptr) and
// safe to use from any thread and any number of tasks at once; connections are pooled.
//
// Safety that callers get without asking: the address is read once (net::parse_request_url:
// exactly "//" after the scheme, no credentials, no white space) and libcurl is handed its parts,
// so the address checked is the address contacted; TLS peer and host-name verification against
// the system CA store (or `ca_file`); redirects that stay on https when the parsed address is
// https; and an "Authorization" header that never follows a redirect to another host. Error
// texts never contain request headers, bodies or the address.
//
// Cancellation: a request honours the awaiting task's cancellation slot (for example the
// limit of runtime::with_timeout); the transfer is aborted and the request yields
// HttpError::Kind::Cancelled. A request whose runtime ends first is abandoned: its transfer is
// cancelled and the awaiting task goes with the runtime's other work, never resumed.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"

namespace murmurscope::net {

enum class HttpMethod { Get, Head, Post, Put, Patch, Delete };

std::string_view method_name(HttpMethod method);  // "GET", "POST", …

struct HttpHeader {
  std::string name{};
  std::string value{};
  bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url{};
  // Sent after the client's default headers; a header with the same name (ASCII case ignored)
  // replaces the default one.
  std::vector<HttpHeader> headers{};
  // Sent as it is; an empty body on POST/PUT/PATCH goes out with "Content-Length: 0".
  std::string body{};
  // Per-request overrides of the client's limits.
  std::optional<std::chrono::milliseconds> connect_timeout{};
  std::optional<std::chrono::milliseconds> total_timeout{};
  std::optional<std::size_t> max_response_bytes{};
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers{};  // of the final response, in arrival order
  std::string body{};

  // The first header of that name (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
  bool is_success() const { return status >= 200 && status <= 299; }
};

// The body as UTF-8 text, for error texts and log lines: read with the charset of its
// Content-Type (UTF-8 when none is named); undecodable bytes become U+FFFD.
std::string body_text(const HttpResponse& response);

struct HttpError {
  enum class Kind {
    InvalidRequest,  // the request was refused before it left (bad URL, bad header)
    Connect,         // no connection (refused, unreachable, name not resolved)
    Tls,             // handshake or certificate failure
    Timeout,         // connect or total time-out
    Cancelled,       // the awaiting task was cancelled
    TooLarge,        // the response body passed max_response_bytes
    Redirect,        // a refused or excessive redirect
    Transport,       // any other failure while sending or receiving
    Shutdown,        // the client was destroyed while the request ran
  };
  Kind kind = Kind::Transport;
  std::string message{};  // libcurl's text (or ours); never headers, never a body

  const std::string& display() const { return message; }
  std::string debug() const;  // e.g. Timeout("Operation timed out after 5000 milliseconds …")
};

std::string_view http_error_kind_name(HttpError::Kind kind);

using HttpResult = std::expected<HttpResponse, HttpError>;

struct HttpClientOptions {
  std::vector<HttpHeader> default_headers{};
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds total_timeout{90000};
  // PEM bundle to trust instead of the system store (tests with their own CA).
  std::optional<std::string> ca_file{};
  long max_redirects = 10;
  std::size_t max_response_bytes = 256u * 1024u * 1024u;
  // Empty: libcurl sends no User-Agent header.
  std::string user_agent{};
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Never throws; every failure is an HttpError. Any HTTP status is a response.
  virtual runtime::Task<HttpResult> request(HttpRequest request) = 0;
};

// The libcurl client. Fails only when libcurl cannot be set up or its thread not started.
std::expected<std::shared_ptr<HttpClient>, HttpError> make_http_client(HttpClientOptions options);

// Standard reason phrase of a status ("Service Unavailable"), or none for an unknown code.
std::optional<std::string_view> reason_phrase(int status);
// "{code} {reason phrase}", e.g. "503 Service Unavailable"; "599 <unknown status code>".
std::string status_text(int status);

}  // namespace murmurscope::net

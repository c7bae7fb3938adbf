/*
 * Runs one connection attempt as a single coroutine: an HTTP POST trades the session token for a
 * realtime token, which then authorizes the websocket handshake. Each step needs the result of the
 * one before, and the first failure ends the attempt with an error value. That error's kind tells
 * the caller whether another try makes sense: a refused session token is unrecoverable, while the
 * other failures built here are init_failed. On success the caller owns a socket object wrapping
 * the open connection.
 */
#include "platform/stt/connect_realtime.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/json.h"
#include "log_pipeline/log.h"
#include "platform/stt/log_target.h"
#include "platform/stt/payload_preview.h"

namespace murmurscope::platform::stt {

std::string token_address(std::string_view api_base) {
  // Strips every trailing slash before adding one, so a base ending in "/api/v1/" and one ending
  // in "/api/v1" give the same address.
  std::string base(api_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/user/transcription_token";
}

std::expected<std::string, std::string> parse_token_response(std::string_view body) {
  auto parsed = base::parse_json_strict(body);
  // The error is plain text; connect_realtime puts its own prefix before it, so no context is
  // added here.
  if (!parsed) return std::unexpected(parsed.error().message);
  if (!parsed->is_object()) return std::unexpected(std::string("expected a JSON object"));
  auto token = parsed->find("token");
  if (token == parsed->end()) return std::unexpected(std::string("missing field `token`"));
  if (!token->is_string()) {
    return std::unexpected(std::string("invalid type for field `token`: expected a string"));
  }
  return token->get<std::string>();
}

Task<std::expected<std::unique_ptr<RealtimeSocket>, SttBackendError>> connect_realtime(
    std::string session_token, SttMode mode, RealtimeConfig config) {
  using Result = std::expected<std::unique_ptr<RealtimeSocket>, SttBackendError>;
  const std::string address = token_address(config.api_base);
  log::debug(kRealtimeTarget, "Fetching AssemblyAI realtime token from {}", address);

  // The client is a shared pointer in the config and may be empty; this check must come before it
  // is dereferenced below.
  if (!config.http) {
    co_return std::unexpected(
        SttBackendError::init_failed("Failed to fetch assembly token: no HTTP client"));
  }
  net::HttpRequest request;
  request.method = net::HttpMethod::Post;
  request.url = address;
  request.headers = {{"Authorization", "Bearer " + session_token}};
  auto answer = co_await config.http->request(std::move(request));
  // An attempt abandoned at its time limit ends quietly: the loop has already counted it.
  if (!answer && answer.error().kind == net::HttpError::Kind::Cancelled) {
    co_return std::unexpected(
        SttBackendError::init_failed("Failed to fetch assembly token: " + answer.error().message));
  }
  if (!answer) {
    log::error(kRealtimeTarget, "Failed to fetch AssemblyAI token from {}: {}", address,
               answer.error().message);
    co_return std::unexpected(
        SttBackendError::init_failed("Failed to fetch assembly token: " + answer.error().message));
  }
  // Read before the status check because a failed answer's body goes into the log line.
  std::string body = net::body_text(*answer);
  if (!answer->is_success()) {
    std::string status = net::status_text(answer->status);
    log::warn(kRealtimeTarget, "AssemblyAI token fetch failed from {} with status {}: {}", address,
              status, payload_preview(body));
    // 401 and 403 mean the session token itself was refused, so trying again with it cannot help.
    // Other statuses, such as 500 or 429, may pass and stay retryable.
    if (answer->status == 401 || answer->status == 403) {
      co_return std::unexpected(SttBackendError::unrecoverable(
          fmt::format("AssemblyAI token fetch rejected with HTTP {}; not retrying", status)));
    }
    co_return std::unexpected(SttBackendError::init_failed(
        fmt::format("Failed to fetch assembly token: HTTP {}", status)));
  }
  auto realtime_token = parse_token_response(body);
  // Unlike the failed-status branch, this one does not log the body: a successful answer may
  // contain the token.
  if (!realtime_token) {
    co_return std::unexpected(SttBackendError::init_failed(
        "Failed to parse assembly token response: " + realtime_token.error()));
  }
  log::debug(kRealtimeTarget, "Fetched AssemblyAI realtime token from {}", address);

  auto url = build_realtime_url(*realtime_token, mode, config.realtime_host);
  if (!url) co_return std::unexpected(url.error());
  // Checked before the token is placed in the Authorization header, so an unusable value fails
  // with its own message and no handshake is started.
  if (auto checked = check_header_value(url->token); !checked) {
    co_return std::unexpected(SttBackendError::init_failed(
        "Invalid AssemblyAI authorization header: " + checked.error()));
  }

  net::websocket::ConnectOptions options;
  options.headers = {{"Authorization", url->token}, {"Accept", "application/json"}};
  options.ca_pem = config.ca_pem;
  options.timeout = config.connect_timeout;
  options.send_timeout = config.send_timeout;
  options.idle_timeout = config.idle_timeout;
  log::debug(kRealtimeTarget, "Connecting to AssemblyAI websocket: {}", url->url);
  // The executor this coroutine runs on is given to both the connection and the socket wrapper,
  // which keeps their work on the same strand.
  auto strand = co_await boost::asio::this_coro::executor;
  auto connection = co_await net::websocket::connect(strand, url->url, std::move(options));
  // The websocket error is not examined for its kind here; the coroutine's own cancellation state
  // tells an abandoned attempt from a real failure. Only the real failure below is logged as an
  // error.
  if (!connection && (co_await boost::asio::this_coro::cancellation_state).cancelled() !=
                         boost::asio::cancellation_type::none) {
    co_return std::unexpected(SttBackendError::init_failed(
        "Failed to establish AssemblyAI websocket: " + connection.error().message));
  }
  if (!connection) {
    log::error(kRealtimeTarget, "Failed to establish AssemblyAI websocket for {}: {}", url->url,
               connection.error().message);
    co_return std::unexpected(SttBackendError::init_failed(
        "Failed to establish AssemblyAI websocket: " + connection.error().message));
  }
  log::debug(kRealtimeTarget, "AssemblyAI websocket handshake completed for {} with status {} {}",
             url->url, (*connection)->handshake_status(), (*connection)->handshake_reason());
  co_return Result(std::make_unique<AssemblySocket>(*connection, strand, config.close_bound));
}

}  // namespace murmurscope::platform::stt

// Opens one realtime connection: fetches a realtime token from the maker's service with the
// session token, builds the address, checks the token as a header value and performs the
// websocket handshake. One try; the caller bounds it in time. Neither token is ever logged.
// Runs on the session loop's strand (the connection is bound to it).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "net/http_client/http_client.h"
#include "platform/stt/realtime_socket.h"
#include "platform/stt/realtime_url.h"

namespace murmurscope::platform::stt {

struct RealtimeConfig {
  std::string api_base;  // the service API base, ends in "/api/v1/"
  std::string realtime_host = std::string(kDefaultRealtimeHost);
  // A client without default headers or time-outs of its own; the attempt's limit bounds it.
  std::shared_ptr<net::HttpClient> http;
  // PEM of a CA to trust for the websocket instead of the system store (tests).
  std::optional<std::string> ca_pem;
  // Closes the socket of a handshake still running after this long.
  std::chrono::milliseconds connect_timeout{5000};
  // Longest wait for the closing handshake after our close frame.
  std::chrono::milliseconds close_bound{1000};
  // Bound of every send: a service that stops reading fails the send (IoError, reconnect).
  std::chrono::milliseconds send_timeout{2000};
  // A silent service is pinged after half of this and dropped after all of it.
  std::chrono::milliseconds idle_timeout{10000};
};

// "{api_base}user/transcription_token" with exactly one '/' between the two.
std::string token_address(std::string_view api_base);

// Reads {"token": "…"} strictly: a missing, repeated or non-string "token", or anything but
// white space after the object, is an error (the JSON reader's text).
std::expected<std::string, std::string> parse_token_response(std::string_view body);

Task<std::expected<std::unique_ptr<RealtimeSocket>, SttBackendError>> connect_realtime(
    std::string session_token, SttMode mode, RealtimeConfig config);

}  // namespace murmurscope::platform::stt

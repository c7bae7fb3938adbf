#include "platform/stt/connect_realtime.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/json.h"
#include "log_pipeline/log.h"
#include "platform/stt/payload_preview.h"

namespace murmurscope::platform::stt {
namespace {

constexpr std::string_view kTarget = "Murmurscope::platform::stt::assembly_ai";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Well-formed UTF-8 passes; every byte of a broken sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80                      ? 1
                         : (lead >= 0xC2 && lead <= 0xDF) ? 2
                         : (lead >= 0xE0 && lead <= 0xEF) ? 3
                         : (lead >= 0xF0 && lead <= 0xF4) ? 4
                                                          : 0;
    bool valid = length != 0 && i + length <= text.size();
    std::uint32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (valid && length > 1) {
      static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = code_point >= kMinimum[length] && code_point <= 0x10FFFF &&
              !(code_point >= 0xD800 && code_point <= 0xDFFF);
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::optional<std::string> charset_of(std::string_view content_type) {
  std::string lowered = lower_ascii(content_type);
  std::size_t at = lowered.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string value = lowered.substr(at + 8);
  value = value.substr(0, value.find_first_of("; \t"));
  std::erase(value, '"');
  return value;
}

}  // namespace

std::string token_address(std::string_view api_base) {
  std::string base(api_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/user/transcription_token";
}

std::expected<std::string, std::string> parse_token_response(std::string_view body) {
  auto parsed = base::parse_json_strict(body);
  if (!parsed) return std::unexpected(parsed.error().message);
  if (!parsed->is_object()) return std::unexpected(std::string("expected a JSON object"));
  auto token = parsed->find("token");
  if (token == parsed->end()) return std::unexpected(std::string("missing field `token`"));
  if (!token->is_string()) {
    return std::unexpected(std::string("invalid type for field `token`: expected a string"));
  }
  return token->get<std::string>();
}

std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
  std::optional<std::string> charset = content_type ? charset_of(*content_type) : std::nullopt;
  if (charset && (*charset == "iso-8859-1" || *charset == "latin1" || *charset == "us-ascii")) {
    std::string out;
    for (unsigned char c : body) append_utf8(out, c);
    return out;
  }
  return utf8_lossy(body);
}

Task<std::expected<std::unique_ptr<RealtimeSocket>, SttBackendError>> connect_realtime(
    std::string session_token, SttMode mode, RealtimeConfig config) {
  using Result = std::expected<std::unique_ptr<RealtimeSocket>, SttBackendError>;
  const std::string address = token_address(config.api_base);
  log::debug(kTarget, "Fetching AssemblyAI realtime token from {}", address);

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
    log::error(kTarget, "Failed to fetch AssemblyAI token from {}: {}", address,
               answer.error().message);
    co_return std::unexpected(
        SttBackendError::init_failed("Failed to fetch assembly token: " + answer.error().message));
  }
  std::string body = decode_body_text(answer->body, answer->header("Content-Type"));
  if (!answer->is_success()) {
    std::string status = net::status_text(answer->status);
    log::warn(kTarget, "AssemblyAI token fetch failed from {} with status {}: {}", address, status,
              payload_preview(body));
    if (answer->status == 401 || answer->status == 403) {
      co_return std::unexpected(SttBackendError::unrecoverable(
          fmt::format("AssemblyAI token fetch rejected with HTTP {}; not retrying", status)));
    }
    co_return std::unexpected(SttBackendError::init_failed(
        fmt::format("Failed to fetch assembly token: HTTP {}", status)));
  }
  auto realtime_token = parse_token_response(body);
  if (!realtime_token) {
    co_return std::unexpected(SttBackendError::init_failed(
        "Failed to parse assembly token response: " + realtime_token.error()));
  }
  log::debug(kTarget, "Fetched AssemblyAI realtime token from {}", address);

  auto url = build_realtime_url(*realtime_token, mode, config.realtime_host);
  if (!url) co_return std::unexpected(url.error());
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
  log::debug(kTarget, "Connecting to AssemblyAI websocket: {}", url->url);
  auto strand = co_await boost::asio::this_coro::executor;
  auto connection = co_await net::websocket::connect(strand, url->url, std::move(options));
  if (!connection && (co_await boost::asio::this_coro::cancellation_state).cancelled() !=
                         boost::asio::cancellation_type::none) {
    co_return std::unexpected(SttBackendError::init_failed(
        "Failed to establish AssemblyAI websocket: " + connection.error().message));
  }
  if (!connection) {
    log::error(kTarget, "Failed to establish AssemblyAI websocket for {}: {}", url->url,
               connection.error().message);
    co_return std::unexpected(SttBackendError::init_failed(
        "Failed to establish AssemblyAI websocket: " + connection.error().message));
  }
  log::debug(kTarget, "AssemblyAI websocket handshake completed for {} with status {} {}", url->url,
             (*connection)->handshake_status(), (*connection)->handshake_reason());
  co_return Result(std::make_unique<AssemblySocket>(*connection, strand, config.close_bound));
}

}  // namespace murmurscope::platform::stt

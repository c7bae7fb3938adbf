/*
 * The address is assembled from a checked host, a fixed path and form-encoded query pairs that
 * depend on the mode. The token never enters the URL: it is returned beside it, trimmed, and
 * check_header_value() tells whether a value may go into a header.
 */
#include "platform/stt/realtime_url.h"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "net/url/form.h"

namespace murmurscope::platform::stt {
namespace {

constexpr float kEndOfTurnConfidenceThreshold = 0.85F;
constexpr int kSampleRateHz = 16000;
constexpr int kMinEndOfTurnSilenceWhenConfidentMs = 560;

std::string shortest_float(float value) {
  std::array<char, 32> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("0.85");
}

bool is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '[' || c == ']';
}

}  // namespace

std::expected<RealtimeUrl, SttBackendError> build_realtime_url(std::string_view token, SttMode mode,
                                                               std::string_view host) {
  std::string_view trimmed = base::trim_white_space(token);
  if (trimmed.empty())
    return std::unexpected(SttBackendError::init_failed("AssemblyAI token is empty"));
  // A leading colon would be a port without a host, as in ":8443".
  bool host_ok = !host.empty() && host.front() != ':';
  // The allowed set leaves out '/', '?', '#' and '@', which would end the host part early or turn
  // it into user information.
  for (char c : host) host_ok = host_ok && is_host_character(c);
  if (!host_ok) {
    return std::unexpected(SttBackendError::init_failed(
        fmt::format("Failed to build Assembly realtime URL: invalid host `{}`", host)));
  }

  std::vector<std::pair<std::string_view, std::string>> query = {
      {"speech_model", std::string(speech_model(mode))},
      {"sample_rate", std::to_string(kSampleRateHz)},
      {"format_turns", "true"},
      {"min_end_of_turn_silence_when_confident",
       std::to_string(kMinEndOfTurnSilenceWhenConfidentMs)},
      {"end_of_turn_confidence_threshold", shortest_float(kEndOfTurnConfidenceThreshold)},
  };
  if (mode == SttMode::Multilingual) query.emplace_back("language_detection", "true");

  std::string url = fmt::format("wss://{}/v3/ws", host);
  for (std::size_t i = 0; i < query.size(); ++i) {
    url.push_back(i == 0 ? '?' : '&');
    url += net::form_encode(query[i].first);
    url.push_back('=');
    url += net::form_encode(query[i].second);
  }
  return RealtimeUrl{std::move(url), std::string(trimmed)};
}

std::expected<void, std::string> check_header_value(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Where char is signed, bytes from 128 up are negative and would fall below 0x20; the cast
    // keeps them out of the control range.
    auto c = static_cast<unsigned char>(value[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return std::unexpected(fmt::format("invalid character at byte {} of the header value", i));
    }
  }
  return {};
}

}  // namespace murmurscope::platform::stt

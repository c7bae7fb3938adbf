// The realtime endpoint's address with its query, and the check that a token may be sent as a
// header value. Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/stt/stt_backend_error.h"
#include "platform/stt/stt_mode.h"

namespace murmurscope::platform::stt {

// The vendor's public streaming host; the setting "STT_HOST" overrides it.
inline constexpr std::string_view kDefaultRealtimeHost = "streaming.assemblyai.com";

struct RealtimeUrl {
  std::string url;    // wss://{host}/v3/ws?…
  std::string token;  // the token without surrounding white space
};

// `host` may carry a port ("127.0.0.1:8443"). Fails with InitFailed on a blank token or a host
// that cannot form an address.
std::expected<RealtimeUrl, SttBackendError> build_realtime_url(
    std::string_view token, SttMode mode, std::string_view host = kDefaultRealtimeHost);

// Refuses the bytes 0–8, 10–31 and 127 (a tab passes, and so do bytes of 128 and above); the
// error text names the first bad byte's position, never the value.
std::expected<void, std::string> check_header_value(std::string_view value);

}  // namespace murmurscope::platform::stt

// How the client's sender thread delivers an envelope. send() is called only by that one thread
// and blocks it until the service answered, the send failed, or cancel() was called; cancel()
// may be called from any thread and fails the send in progress and every later one.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace murmurscope::error_reporting {

struct EnvelopeRequest {
  std::string url;
  std::string body;
};

class EventTransport {
 public:
  virtual ~EventTransport() = default;
  // The HTTP status of the answer, or a text saying why nothing came back.
  virtual std::expected<int, std::string> send(const EnvelopeRequest& request) = 0;
  virtual void cancel() = 0;
};

// Posts envelopes over net::HttpClient with TLS verification (against the system store, or
// `ca_file` when given). nullptr when the HTTP client cannot be set up.
std::shared_ptr<EventTransport> make_http_transport(std::optional<std::string> ca_file = {});

}  // namespace murmurscope::error_reporting

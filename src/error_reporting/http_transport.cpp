/*
 * Delivers an envelope as one HTTP POST that blocks the calling thread until it ends. send() makes
 * an io_context of its own, publishes it together with a cancellation signal under the mutex, runs
 * the request and withdraws both. cancel() sets a lasting flag and, when a send is published, has
 * the signal fire on the sending thread.
 */
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "error_reporting/event_transport.h"
#include "net/http_client/http_client.h"

namespace murmurscope::error_reporting {
namespace {

namespace asio = boost::asio;

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kTotalTimeout = std::chrono::seconds(30);

// Each send runs the request on a small io_context driven by the sending thread itself, so the
// sender needs no runtime of the application and a cancel reaches the transfer directly.
class HttpEventTransport : public EventTransport {
 public:
  explicit HttpEventTransport(std::shared_ptr<net::HttpClient> client)
      : client_(std::move(client)) {}

  std::expected<int, std::string> send(const EnvelopeRequest& envelope) override {
    asio::io_context io;
    auto signal = std::make_shared<asio::cancellation_signal>();
    {
      std::lock_guard lock(mutex_);
      // Tested under the same lock that publishes the context: a cancel() either came earlier and
      // is seen here, or comes later and finds running_ set.
      if (cancelled_) return std::unexpected(std::string("sending was cancelled"));
      running_ = &io;
      running_signal_ = signal;
    }
    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    request.url = envelope.url;
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.body = envelope.body;
    request.connect_timeout = kConnectTimeout;
    request.total_timeout = kTotalTimeout;
    request.max_response_bytes = 64 * 1024;

    std::optional<net::HttpResult> result;
    std::string failure;
    // Keeps run() going until the request completes, whatever the client does with its work.
    auto work = asio::make_work_guard(io);
    // The handler refers to locals of this function, which works because io.run() does not return
    // normally before the handler has reset the guard.
    asio::co_spawn(io, client_->request(std::move(request)),
                   asio::bind_cancellation_slot(
                       signal->slot(), [&](std::exception_ptr error, net::HttpResult answer) {
                         work.reset();
                         if (error) {
                           failure = "the request failed unexpectedly";
                         } else {
                           result = std::move(answer);
                         }
                       }));
    io.run();
    {
      // Withdrawn before io is destroyed on return; otherwise a later cancel() would post to a
      // dead context.
      std::lock_guard lock(mutex_);
      running_ = nullptr;
      running_signal_.reset();
    }
    if (!result) return std::unexpected(failure.empty() ? "no answer" : failure);
    if (!*result) return std::unexpected(result->error().display());
    // Whatever status the client hands back is returned as a value; judging it is left to the
    // caller.
    return result->value().status;
  }

  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (running_ != nullptr && running_signal_) {
      // A cancellation signal must not be emitted while another thread uses it, so the emission is
      // posted to the thread inside io.run(). The captured pointer keeps the signal alive until
      // then.
      asio::post(*running_,
                 [signal = running_signal_] { signal->emit(asio::cancellation_type::terminal); });
    }
  }

 private:
  std::shared_ptr<net::HttpClient> client_;
  std::mutex mutex_;
  bool cancelled_ = false;
  // Points at a local of send(); guarded by mutex_, like the flag and the signal.
  asio::io_context* running_ = nullptr;
  std::shared_ptr<asio::cancellation_signal> running_signal_;
};

}  // namespace

std::shared_ptr<EventTransport> make_http_transport(std::optional<std::string> ca_file) {
  net::HttpClientOptions options;
  options.ca_file = std::move(ca_file);
  options.connect_timeout = kConnectTimeout;
  options.total_timeout = kTotalTimeout;
  options.user_agent = "murmurscope/2.3.6";
  auto client = net::make_http_client(std::move(options));
  if (!client) return nullptr;
  return std::make_shared<HttpEventTransport>(*std::move(client));
}

}  // namespace murmurscope::error_reporting

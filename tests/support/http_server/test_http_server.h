// A scripted stand-in for an HTTP(S) service, for tests: Boost.Beast on its own thread, bound
// to 127.0.0.1 on a free port (or a given one). Routes (method + path) answer with scripted
// status, headers, body and delays, can hold an answer until a gate opens or never answer, and
// every request is recorded. Browser-style CORS (preflight and response headers) is answered
// for the configured origins. All members are safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace murmurscope::test_support {

struct TestCertificates;

// A latch a scripted answer can wait on (the server polls it; nothing blocks its thread).
class Gate {
 public:
  void open() { opened_.store(true); }
  bool is_open() const { return opened_.load(); }

 private:
  std::atomic<bool> opened_{false};
};

struct RecordedRequest {
  std::string method;  // "GET", "POST", …
  std::string target;  // path and query as sent
  std::string path;
  std::string query;  // without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint16_t local_port = 0;  // the port of the server that received it

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::chrono::milliseconds delay{0};  // wait before answering
  std::shared_ptr<Gate> gate{};        // when set, answer only once it is open
  bool never_answer = false;           // keep the connection open and silent until stop()
  bool close_without_answer = false;   // drop the connection after reading the request

  static ScriptedResponse json(int status, std::string body) {
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = std::move(body);
    return response;
  }
};

using RequestHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

// A websocket endpoint of the server: `greeting` is sent right after the upgrade, and each text
// frame received gets the frames `reply` returns (recorded either way).
struct WebSocketScript {
  std::vector<std::string> greeting;
  std::function<std::vector<std::string>(const std::string&)> reply;
};

class TestHttpServer {
 public:
  enum class Scheme { Http, Https };
  struct Options {
    Scheme scheme = Scheme::Http;
    // Https: the certificate set to present; nullptr takes test_certificates().
    const TestCertificates* certificates = nullptr;
    std::uint16_t port = 0;  // 0: a free port
    // Origins (e.g. the interface's own scheme origin) that get CORS answers.
    std::vector<std::string> cors_origins{};
  };

  TestHttpServer();
  explicit TestHttpServer(Options options);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" or "https://localhost:{port}" (the name the certificate holds).
  std::string base_url() const;
  std::string url(std::string_view path_and_query) const {
    return base_url() + std::string(path_and_query);
  }

  // The same answer for every request to this route (replaces an earlier script).
  void route(std::string method, std::string path, ScriptedResponse response);
  void route(std::string method, std::string path, RequestHandler handler);
  // Answers served once each, in order, before the route's standing answer (or 404).
  void enqueue(std::string method, std::string path, ScriptedResponse response);
  // Answers requests that no route matches (default: 404 with an empty body).
  void fallback(RequestHandler handler);
  // Upgrade requests to `path` become websockets that follow `script`.
  void websocket(std::string path, WebSocketScript script);
  // Every text frame received on websockets of `path`, in order.
  std::vector<std::string> websocket_texts(const std::string& path) const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `count` requests were recorded or `timeout` passed.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_requests();
  // Connections accepted so far (a client that reuses its connection opens only one).
  std::size_t connection_count() const { return connections_.load(); }

  // Closes the listener and every connection and joins the thread (within 5 s). Idempotent.
  void stop();

 private:
  struct Route {
    std::vector<ScriptedResponse> queued;
    std::optional<RequestHandler> standing;
  };
  struct Impl;

  ScriptedResponse answer_for(const RecordedRequest& request);

 public:
  // For the connection code: the script of a websocket path, and a text it received.
  std::optional<WebSocketScript> websocket_script(const std::string& path) const;
  void record_websocket_text(const std::string& path, const std::string& text);

 private:
  void record(const RecordedRequest& request);

  Options options_;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::optional<RequestHandler> fallback_;
  std::map<std::string, WebSocketScript> websockets_;
  std::map<std::string, std::vector<std::string>> websocket_texts_;
  std::vector<RecordedRequest> requests_;
  std::atomic<std::size_t> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace murmurscope::test_support

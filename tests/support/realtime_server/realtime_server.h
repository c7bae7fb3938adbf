// A local realtime speech-to-text service for tests: Boost.Beast on its own thread, on
// 127.0.0.1 and a free port, over wss (the shared test certificate) or ws. It checks nothing
// by itself but records every handshake (target, path, query, headers) and every frame it
// receives (binary sizes, texts, the close); the test scripts the rest: refused or stalled
// handshakes, connections that stop reading after the upgrade, the Begin message, turns and
// errors sent on demand, raw bytes (broken frames), replies to Terminate or endless talk after
// it, and dropping, resetting or closing a connection. With Options::listening it hears the
// audio itself, as the real service does (Listening). All members are safe to call from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace murmurscope::test_support {

// A turn the listening service finished, as it sent it.
struct HeardTurn {
  std::uint64_t order = 0;
  std::string text;
  std::int64_t start_ms = 0;  // in the connection's own audio
  std::int64_t end_ms = 0;
};

struct RealtimeConnectionRecord {
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names lower-cased
  bool upgraded = false;                       // the websocket handshake was answered with 101
  std::vector<std::size_t> binary_sizes;
  std::vector<std::string> texts;
  // Binary frames that came after the first Terminate text.
  std::size_t binary_after_terminate = 0;
  std::size_t binary_bytes = 0;  // all binary payload bytes received
  std::string binary_data;       // those bytes in order, with Options::keep_audio
  std::vector<HeardTurn> heard;  // with Options::listening
  bool close_received = false;
  std::optional<std::uint16_t> close_code;  // absent: a close frame without payload
  bool ended = false;                       // the connection is gone
};

class RealtimeServer {
 public:
  // Deaf: the upgrade is answered (and Begin sent), then nothing is read any more: no frame,
  // no ping answered, so the client's sends pile up and the connection goes silent.
  enum class Handshake { Accept, Refuse, Stall, Deaf };
  // A service that works through each connection's audio in order, `speed` times faster than
  // real time: the next frame is read only once the audio before it is done, so a ping (and
  // Terminate) waits behind the audio sent before it. A stretch of samples louder than
  // `threshold` that a pause of `pause` ends is one final turn, {"type":"Turn","turn_order":n,
  // "transcript":"Sentence {level}","end_of_turn":true,"words":[{"start":s,"end":e}]}: level is
  // the stretch's middle sample / 64, rounded; s and e are milliseconds of the connection's
  // audio; n counts from 0 on each connection. Terminate ends the open stretch as a turn, then
  // {"type":"Termination"} and a close frame (1000) follow, after what on_terminate scripts.
  struct Listening {
    double speed = 3.0;
    std::chrono::milliseconds pause{400};
    int threshold = 200;
  };
  struct Options {
    bool tls = true;
    int refuse_status = 401;
    bool send_begin = true;  // {"type":"Begin","id":"session-{n}"} right after the upgrade
    // Receive buffer of accepted sockets (0: the system's); small makes a deaf peer block the
    // client's sends sooner.
    int receive_buffer_bytes = 0;
    bool keep_audio = false;  // keep the binary payloads (RealtimeConnectionRecord::binary_data)
    // Each binary payload as it arrives, on the server's thread (a benchmark times arrivals).
    std::function<void(std::size_t connection, const std::string& payload)> on_binary = {};
    std::optional<Listening> listening = std::nullopt;
  };

  RealtimeServer();
  explicit RealtimeServer(Options options);
  ~RealtimeServer();
  RealtimeServer(const RealtimeServer&) = delete;
  RealtimeServer& operator=(const RealtimeServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string host() const;  // "127.0.0.1:{port}"
  std::string url(std::string_view target = "/v3/ws") const;
  std::string ca_pem() const;

  // Handshake actions for the next connections, one each; later ones are accepted.
  void script_handshakes(std::vector<Handshake> plan);
  // Sent, `gap` apart (the first `first` after it, `gap` unless given), when a connection
  // receives {"type":"Terminate"}; then a close frame (code 1000) when `close_after`.
  void on_terminate(std::vector<std::string> replies, bool close_after,
                    std::chrono::milliseconds gap = std::chrono::milliseconds(0),
                    std::optional<std::chrono::milliseconds> first = std::nullopt);
  // Upgrades are refused (HTTP 503) until `until`: the service is down.
  void refuse_until(std::chrono::steady_clock::time_point until);
  // Every connection is dropped (TCP close, no close frame) `after` its upgrade; none: no more
  // drops, also of connections already up.
  void drop_connections_after(std::optional<std::chrono::milliseconds> after);
  // After {"type":"Terminate"}: `message` every `gap`, without end, and never a close.
  void chatter_after_terminate(std::string message, std::chrono::milliseconds gap);

  std::size_t connection_count() const;
  std::vector<RealtimeConnectionRecord> records() const;
  // Waits until `predicate` holds for the records or `timeout` passed.
  bool wait_until(
      const std::function<bool(const std::vector<RealtimeConnectionRecord>&)>& predicate,
      std::chrono::milliseconds timeout) const;

  void send_text(std::size_t connection, std::string text);
  void drop(std::size_t connection);   // TCP close, no close frame
  void reset(std::size_t connection);  // TCP reset (RST)
  // Bytes written as they are under the websocket layer, e.g. a frame the client must refuse.
  void send_raw(std::size_t connection, std::string bytes);
  void close(std::size_t connection, std::uint16_t code = 1000);

  void stop();

  struct Impl;

 private:
  friend struct Impl;
  Options options_;
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace murmurscope::test_support

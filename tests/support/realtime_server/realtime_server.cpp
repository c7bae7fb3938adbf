/*
 * Runs a scriptable websocket speech service on one io_context and one thread, with coroutines for
 * everything that waits. accept_loop gives each connection a record and a Control at the same
 * index; serve then reads the HTTP request, picks the handshake action, upgrades and reads frames,
 * while write_loop sends what is in the connection's queue. Public methods either set scripting
 * fields under the mutex, which serve reads when it needs them, or post work to the server thread,
 * where queues and timers are used. Records change under the same mutex, and a change wakes
 * wait_until.
 */
#include "support/realtime_server/realtime_server.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "support/test_tls/test_tls.h"

namespace murmurscope::test_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;
// Makes co_await hand back the error code in a tuple instead of throwing, so a dropped connection
// is an ordinary branch in the coroutines below.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
template <typename T = void>
using Task = asio::awaitable<T>;

// One entry of a connection's send queue. `code` matters to Close only, while `delay` is waited
// out before the entry is sent, whatever its kind, and so holds back the entries behind it too.
struct Outgoing {
  enum class Kind { Text, Close, Raw } kind = Kind::Text;
  std::string text;
  std::uint16_t code = 1000;
  std::chrono::milliseconds delay{0};
};

// Per connection, touched on the server thread only.
struct Control {
  explicit Control(asio::any_io_executor executor) : wake(executor) {}
  std::deque<Outgoing> queue;
  // Used as a signal, not a clock: write_loop waits on it with no real expiry, and cancelling it
  // means "look at the queue and `done` again".
  asio::steady_timer wake;
  // Closes the TCP socket. Empty before serve starts and after it returns, so callers test it
  // first.
  std::function<void()> drop;
  // Set only once the websocket stream exists; before that a reset has nothing to act on.
  std::function<void()> reset;
  // Set when the read loop has ended; write_loop and keep_talking stop on it.
  bool done = false;
};

// The listening service's ear on one connection: stretches of loud samples that a pause ends.
class Listener {
 public:
  // A millisecond holds 16 samples at 16 kHz, so a pause of 400 ms becomes 6400 samples.
  explicit Listener(const RealtimeServer::Listening& config)
      : pause_samples_(static_cast<std::uint64_t>(config.pause.count()) * 16),
        threshold_(config.threshold) {}

  // The turns that `pcm` (16-bit little-endian mono at 16 kHz) finishes.
  std::vector<HeardTurn> hear(std::string_view pcm) {
    std::vector<HeardTurn> finished;
    // `position_` runs on across calls, so a stretch or a pause may span several frames. An odd
    // last byte is left out.
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2, ++position_) {
      // The low byte comes first: 0x80 0x02 gives 0x0280, which is 640. Going through uint8_t
      // keeps a negative char from spreading its sign into the high byte.
      const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[i]) |
                                                    (static_cast<std::uint8_t>(pcm[i + 1]) << 8));
      // Widened to int first because the absolute value of -32768 does not fit in 16 bits. A
      // sample equal to the threshold counts as quiet.
      const bool loud = std::abs(static_cast<int>(sample)) > threshold_;
      if (loud) {
        if (!start_) start_ = position_;
        last_loud_ = position_;
      }
      // Quiet samples inside a stretch are kept as well, so that index k of `stretch_` is the
      // sample at `*start_ + k`, which turn() relies on.
      if (start_) stretch_.push_back(sample);
      // With a pause of 6400 samples and the last loud one at 31999, the turn is finished at
      // sample 38399. One frame can finish several turns.
      if (start_ && !loud && position_ - last_loud_ >= pause_samples_) finished.push_back(turn());
    }
    return finished;
  }
  // The stretch still open at the end of the audio, as a turn.
  std::optional<HeardTurn> finish() {
    // No loud sample since the last turn means there is nothing to report, so trailing silence
    // makes no turn.
    if (!start_) return std::nullopt;
    return turn();
  }

 private:
  // Needs an open stretch. The trailing pause is not part of the turn: loud from sample 16000 to
  // 31999 gives a length of 16000, the middle at index 8000, and times 1000 to 2000 ms. A middle
  // sample of 640 reads "Sentence 10".
  HeardTurn turn() {
    const std::uint64_t length = last_loud_ + 1 - *start_;
    const std::int16_t middle = stretch_[length / 2];
    HeardTurn heard{order_++, fmt::format("Sentence {}", std::lround(middle / 64.0)),
                    static_cast<std::int64_t>(*start_ / 16),
                    static_cast<std::int64_t>((last_loud_ + 1) / 16)};
    // Closes the stretch, so the next loud sample opens a new one. `position_` stays, since times
    // count from the start of the connection's audio.
    start_.reset();
    stretch_.clear();
    return heard;
  }

  std::uint64_t pause_samples_;
  int threshold_;
  std::uint64_t position_ = 0;  // samples heard on the connection
  std::optional<std::uint64_t> start_;
  std::uint64_t last_loud_ = 0;
  std::vector<std::int16_t> stretch_;
  std::uint64_t order_ = 0;
};

// The transcript goes in without JSON escaping, which holds because Listener::turn writes only
// "Sentence" and a number. Doubled braces are fmt's way to print one.
std::string turn_text(const HeardTurn& turn) {
  return fmt::format(
      R"({{"type":"Turn","turn_order":{},"transcript":"{}","end_of_turn":true,"words":[{{"start":{},"end":{}}}]}})",
      turn.order, turn.text, turn.start_ms, turn.end_ms);
}

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, hence the unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Scripting fields and records are guarded by `mutex`; what is inside the controls belongs to the
// server thread and needs no lock. Records and controls grow together and keep their entries until
// destruction, so a connection's index stays valid after it has ended.
struct RealtimeServer::Impl {
  explicit Impl(const Options& o)
      : options(o), acceptor(io), tls(test_certificates().server_context()) {}
  // The controls hold timers of `io`; they go before it does.
  ~Impl() { controls.clear(); }

  const Options options;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RealtimeConnectionRecord> records;
  std::vector<std::shared_ptr<Control>> controls;
  // Used up from the front, one entry for each request that has been read.
  std::deque<Handshake> plan;
  std::vector<std::string> terminate_replies;
  bool close_after_terminate = false;
  std::chrono::milliseconds terminate_gap{0};
  std::optional<std::chrono::milliseconds> terminate_first;
  std::chrono::steady_clock::time_point refused_until{};
  // Read twice per connection: as the delay when the request arrives, and again when that delay is
  // over, to see whether drops are still wanted.
  std::optional<std::chrono::milliseconds> drop_after;
  std::optional<std::string> chatter;
  std::chrono::milliseconds chatter_gap{0};

  // `change` runs with the mutex held, so it must not call update or another method that locks it.
  // The waiters are notified after the unlock so that they can take the mutex at once.
  template <typename F>
  void update(std::size_t index, F&& change) {
    {
      std::lock_guard lock(mutex);
      change(records[index]);
    }
    changed.notify_all();
  }

  // Server thread only. The entry is pushed before the wake-up, so write_loop finds it when it
  // looks again.
  void enqueue(const std::shared_ptr<Control>& control, Outgoing message) {
    control->queue.push_back(std::move(message));
    control->wake.cancel();
  }

  // The one coroutine that sends queued messages on a connection, since Beast allows a single
  // outstanding write per websocket stream. It ends on a write error, after a Close entry, or once
  // `done` is set, even if entries are left.
  template <typename Stream>
  Task<void> write_loop(std::shared_ptr<ws::stream<Stream>> socket,
                        std::shared_ptr<Control> control) {
    while (true) {
      // Checked in a loop because a cancelled wait says only that something changed. No wake-up is
      // lost between the check and the wait: both run on the server thread without a suspension in
      // between.
      while (control->queue.empty() && !control->done) {
        control->wake.expires_at(asio::steady_timer::time_point::max());
        co_await control->wake.async_wait(kTuple);
      }
      if (control->done) co_return;
      Outgoing message = std::move(control->queue.front());
      control->queue.pop_front();
      // Delays add up along the queue: three entries of 100 ms each leave at about 100, 200 and
      // 300 ms.
      if (message.delay.count() > 0) {
        asio::steady_timer pause(io, message.delay);
        co_await pause.async_wait(kTuple);
      }
      if (message.kind == Outgoing::Kind::Raw) {
        // Writes below the websocket layer, so no frame header is added. With TLS the next layer
        // is the TLS stream, and the bytes are still encrypted.
        auto [ec, n] =
            co_await asio::async_write(socket->next_layer(), asio::buffer(message.text), kTuple);
        (void)n;
        if (ec) co_return;
      } else if (message.kind == Outgoing::Kind::Text) {
        socket->text(true);
        auto [ec, n] = co_await socket->async_write(asio::buffer(message.text), kTuple);
        (void)n;
        if (ec) co_return;
      } else {
        auto [ec] = co_await socket->async_close(ws::close_reason(message.code), kTuple);
        (void)ec;
        // Nothing may follow a close frame, so later entries stay unsent.
        co_return;
      }
    }
  }

  // Handles one connection from its HTTP request to its end. `Stream` is a plain TCP stream or a
  // TLS stream whose handshake is done; everything after that is the same for both.
  template <typename Stream>
  Task<void> serve(std::size_t index, std::shared_ptr<Control> control, Stream stream) {
    // Empties both functions on every way out, also when the coroutine is destroyed while
    // suspended. They refer to the stream or share ownership of the socket, and must not outlive
    // serve.
    struct ClearDrop {
      Control& control;
      ~ClearDrop() {
        control.drop = nullptr;
        control.reset = nullptr;
      }
    } clear_drop{*control};
    // Lets a test or stop() close the connection while the request is still being read or the
    // handshake is stalled.
    control->drop = [&stream] { beast::get_lowest_layer(stream).close(); };
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [read_ec, read_n] = co_await http::async_read(stream, buffer, request, kTuple);
    (void)read_n;
    if (read_ec) {
      update(index, [](auto& r) { r.ended = true; });
      co_return;
    }
    Handshake action = Handshake::Accept;
    int refuse_status = options.refuse_status;
    std::optional<std::chrono::milliseconds> drop_in;
    {
      std::lock_guard lock(mutex);
      drop_in = drop_after;
      // The reference is good only under this lock: accept_loop may grow the vector later and move
      // its records.
      auto& record = records[index];
      record.target = std::string(request.target());
      // "/v3/ws?a=1" gives the path "/v3/ws" and the query "a=1". Without a question mark substr
      // takes the whole target, and the query is empty.
      auto question = record.target.find('?');
      record.path = record.target.substr(0, question);
      record.query = question == std::string::npos ? "" : record.target.substr(question + 1);
      for (const auto& field : request) {
        record.headers[lower(std::string(field.name_string()))] = std::string(field.value());
      }
      if (!plan.empty()) {
        action = plan.front();
        plan.pop_front();
      }
      // An outage wins over the scripted action, but that action has already been taken from the
      // plan and is used up.
      if (std::chrono::steady_clock::now() < refused_until) {
        action = Handshake::Refuse;
        refuse_status = 503;
      }
    }
    changed.notify_all();

    if (action == Handshake::Stall) {
      // Keep the connection silent until the client gives up.
      std::array<char, 256> sink{};
      // Reading is how the server notices that the client has closed or that drop() was called;
      // the bytes themselves are thrown away.
      while (true) {
        auto [ec, n] = co_await beast::get_lowest_layer(stream).socket().async_read_some(
            asio::buffer(sink), kTuple);
        (void)n;
        if (ec) break;
      }
      update(index, [](auto& r) { r.ended = true; });
      co_return;
    }
    if (action == Handshake::Refuse) {
      http::response<http::string_body> response{static_cast<http::status>(refuse_status),
                                                 request.version()};
      response.body() = "refused";
      response.prepare_payload();
      co_await http::async_write(stream, response, kTuple);
      beast::get_lowest_layer(stream).close();
      update(index, [](auto& r) { r.ended = true; });
      co_return;
    }

    auto socket = std::make_shared<ws::stream<Stream>>(std::move(stream));
    // `stream` has been moved from, so the earlier function must be replaced. There is no
    // suspension between the move and this line, so nobody can call the old one.
    control->drop = [socket] { beast::get_lowest_layer(*socket).close(); };
    control->reset = [socket] {
      auto& tcp_socket = beast::get_lowest_layer(*socket).socket();
      boost::system::error_code ignored;
      // Lingering for zero seconds makes the close send RST instead of the usual FIN.
      tcp_socket.set_option(asio::socket_base::linger(true, 0), ignored);
      tcp_socket.close(ignored);
    };
    // The request was already read above, so it is passed in; otherwise the accept would wait for
    // a second one.
    auto [accept_ec] = co_await socket->async_accept(request, kTuple);
    if (accept_ec) {
      update(index, [](auto& r) { r.ended = true; });
      co_return;
    }
    update(index, [](auto& r) { r.upgraded = true; });
    // Started only after the upgrade. Texts queued earlier have waited in the queue and go out
    // ahead of Begin.
    asio::co_spawn(io, write_loop(socket, control), asio::detached);
    if (options.send_begin) {
      enqueue(control, {Outgoing::Kind::Text,
                        fmt::format("{{\"type\":\"Begin\",\"id\":\"session-{}\"}}", index)});
    }

    if (drop_in) asio::co_spawn(io, drop_later(control, *drop_in), asio::detached);

    // Beast answers pings only from within a read, so not reading silences them too. The write
    // loop goes on sending.
    if (action == Handshake::Deaf) {
      // Never read again; the connection ends when the client drops it or the server stops.
      asio::steady_timer forever(io, asio::steady_timer::time_point::max());
      co_await forever.async_wait(kTuple);
      co_return;
    }

    std::optional<Listener> listener;
    if (options.listening) listener.emplace(*options.listening);
    // Records the turn before queueing it, so a test that has received the text also finds it in
    // `heard`. It locks the mutex through update, so it must be called without it.
    auto send_heard = [&](const HeardTurn& turn) {
      update(index, [&](auto& r) { r.heard.push_back(turn); });
      enqueue(control, {Outgoing::Kind::Text, turn_text(turn)});
    };
    bool terminated = false;
    while (true) {
      beast::flat_buffer message;
      auto [ec, n] = co_await socket->async_read(message, kTuple);
      (void)n;
      // A proper close by the peer. A code of none means the frame had no payload, and
      // `close_code` then stays empty.
      if (ec == ws::error::closed) {
        auto code = socket->reason().code;
        update(index, [&](auto& r) {
          r.close_received = true;
          if (code != ws::close_code::none) r.close_code = static_cast<std::uint16_t>(code);
        });
        break;
      }
      // Other errors, such as a dropped or reset connection, end the loop without
      // `close_received`.
      if (ec) break;
      if (socket->got_text()) {
        std::string text = beast::buffers_to_string(message.data());
        // Compared byte for byte: the same JSON with a space in it is recorded as text but does
        // not count as Terminate.
        bool is_terminate = text == "{\"type\":\"Terminate\"}";
        update(index, [&](auto& r) { r.texts.push_back(text); });
        // Only the first Terminate is answered; a repeated one is just recorded.
        if (is_terminate && !terminated) {
          terminated = true;
          std::vector<std::string> replies;
          bool close_after = false;
          std::chrono::milliseconds gap{0};
          std::optional<std::chrono::milliseconds> first;
          std::optional<std::string> talk;
          std::chrono::milliseconds talk_gap{0};
          {
            // Copies the script as it stands now, so on_terminate also affects connections already
            // open. The replies are moved out of the copy below, which leaves the script whole for
            // other connections.
            std::lock_guard lock(mutex);
            replies = terminate_replies;
            close_after = close_after_terminate;
            gap = terminate_gap;
            first = terminate_first;
            talk = chatter;
            talk_gap = chatter_gap;
          }
          // The open stretch is sent first, so the last turn arrives ahead of the scripted
          // replies.
          if (listener) {
            if (auto last = listener->finish()) send_heard(*last);
          }
          if (talk) asio::co_spawn(io, keep_talking(control, *talk, talk_gap), asio::detached);
          // With `first` 500 ms and `gap` 100 ms, three replies leave at about 500, 600 and 700 ms
          // if the queue was empty.
          for (std::size_t i = 0; i < replies.size(); ++i) {
            enqueue(control, {Outgoing::Kind::Text, std::move(replies[i]), 1000,
                              i == 0 ? first.value_or(gap) : gap});
          }
          // No delay is needed to keep the order: the queue sends these after the replies. A
          // listening service closes whether or not `close_after` is set.
          if (listener) {
            enqueue(control, {Outgoing::Kind::Text, R"({"type":"Termination"})"});
            enqueue(control, {Outgoing::Kind::Close, {}, 1000});
          } else if (close_after) {
            enqueue(control, {Outgoing::Kind::Close, {}, 1000, gap});
          }
        }
      } else {
        std::size_t size = message.size();
        update(index, [&](auto& r) {
          r.binary_sizes.push_back(size);
          r.binary_bytes += size;
          if (options.keep_audio) r.binary_data += beast::buffers_to_string(message.data());
          if (terminated) ++r.binary_after_terminate;
        });
        // Called without the mutex and after the record is updated, so the callback may read
        // records() and finds this frame counted. The next frame waits until it returns.
        if (options.on_binary) options.on_binary(index, beast::buffers_to_string(message.data()));
        if (listener) {
          // Worked through at the service's speed before the next frame is read.
          const auto audio = std::chrono::duration<double, std::milli>(size / 32.0);
          // 16 samples of 2 bytes make 32 bytes per millisecond: a frame of 3200 bytes is 100 ms
          // of audio and takes about 33 ms at speed 3.
          asio::steady_timer working(
              io, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      audio / options.listening->speed));
          co_await working.async_wait(kTuple);
          for (const auto& turn : listener->hear(beast::buffers_to_string(message.data())))
            send_heard(turn);
        }
      }
    }
    // Wakes the write loop so that it can return; without this it would stay suspended on its
    // timer.
    control->done = true;
    control->wake.cancel();
    update(index, [](auto& r) { r.ended = true; });
  }

  Task<void> drop_later(std::shared_ptr<Control> control, std::chrono::milliseconds after) {
    asio::steady_timer pause(io, after);
    co_await pause.async_wait(kTuple);
    bool still = false;
    {
      std::lock_guard lock(mutex);
      // A test may have switched drops off while this waited, and that spares connections already
      // up. A changed delay does not move a timer that is already running.
      still = drop_after.has_value();
    }
    if (still && !control->done && control->drop) control->drop();
  }

  Task<void> keep_talking(std::shared_ptr<Control> control, std::string message,
                          std::chrono::milliseconds gap) {
    while (!control->done) {
      asio::steady_timer pause(io, gap);
      co_await pause.async_wait(kTuple);
      // Checked again because the connection may have ended during the pause.
      if (control->done) break;
      enqueue(control, {Outgoing::Kind::Text, message});
    }
  }

  Task<void> accept_loop() {
    while (true) {
      tcp::socket socket(io);
      auto [ec] = co_await acceptor.async_accept(socket, kTuple);
      // Closing the acceptor in stop() fails the pending accept, which ends the loop.
      if (ec) co_return;
      std::size_t index = 0;
      auto control = std::make_shared<Control>(io.get_executor());
      {
        std::lock_guard lock(mutex);
        // Taken before both vectors grow, so it is the position of the new entry in each. The
        // record exists before any handshake, so connection_count includes connections that fail
        // later.
        index = records.size();
        records.emplace_back();
        controls.push_back(control);
      }
      changed.notify_all();
      if (options.tls) {
        // Spawned rather than awaited, so a stalled or slow connection does not keep others from
        // being accepted.
        asio::co_spawn(io, handshake_tls(index, control, std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(io, serve(index, control, beast::tcp_stream(std::move(socket))),
                       asio::detached);
      }
    }
  }

  Task<void> handshake_tls(std::size_t index, std::shared_ptr<Control> control,
                           tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    // A failed TLS handshake leaves a record without target or headers, marked as ended.
    if (ec) {
      update(index, [](auto& r) { r.ended = true; });
      co_return;
    }
    co_await serve(index, control, std::move(stream));
  }

  // Last member: destroyed first, so pending coroutines go before what they refer to.
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::ssl::context tls;
};

RealtimeServer::RealtimeServer() : RealtimeServer(Options{}) {}

RealtimeServer::RealtimeServer(Options options) : options_(options) {
  impl_ = std::make_shared<Impl>(options_);
  // Port 0 lets the system choose a free one, which is read back after bind.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  if (options_.receive_buffer_bytes > 0) {
    // Set before listen because accepted sockets take their buffer size from the listening one.
    impl_->acceptor.set_option(
        asio::socket_base::receive_buffer_size(options_.receive_buffer_bytes));
  }
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts: run() returns at once when there is no work. Clients can
  // connect as soon as the constructor returns, since the socket already listens.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  thread_ = std::thread([impl = impl_] { impl->io.run(); });
}

RealtimeServer::~RealtimeServer() { stop(); }

void RealtimeServer::stop() {
  // Makes a second call, such as the destructor's after an explicit stop(), do nothing. Records
  // stay readable afterwards.
  if (!thread_.joinable()) return;
  asio::post(impl_->io, [impl = impl_] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    // Closes the sockets here, so clients see the end now rather than when Impl is destroyed.
    for (auto& control : impl->controls) {
      if (control->drop) control->drop();
    }
    impl->io.stop();
  });
  thread_.join();
}

std::string RealtimeServer::host() const { return fmt::format("127.0.0.1:{}", port_); }

std::string RealtimeServer::url(std::string_view target) const {
  return fmt::format("{}://{}{}", options_.tls ? "wss" : "ws", host(), target);
}

std::string RealtimeServer::ca_pem() const { return test_certificates().ca_pem; }

void RealtimeServer::script_handshakes(std::vector<Handshake> plan) {
  std::lock_guard lock(impl_->mutex);
  // Replaces what is left of an earlier plan.
  impl_->plan.assign(plan.begin(), plan.end());
}

void RealtimeServer::on_terminate(std::vector<std::string> replies, bool close_after,
                                  std::chrono::milliseconds gap,
                                  std::optional<std::chrono::milliseconds> first) {
  std::lock_guard lock(impl_->mutex);
  impl_->terminate_replies = std::move(replies);
  impl_->close_after_terminate = close_after;
  impl_->terminate_gap = gap;
  impl_->terminate_first = first;
}

void RealtimeServer::refuse_until(std::chrono::steady_clock::time_point until) {
  std::lock_guard lock(impl_->mutex);
  impl_->refused_until = until;
}

void RealtimeServer::drop_connections_after(std::optional<std::chrono::milliseconds> after) {
  std::lock_guard lock(impl_->mutex);
  impl_->drop_after = after;
}

void RealtimeServer::chatter_after_terminate(std::string message, std::chrono::milliseconds gap) {
  std::lock_guard lock(impl_->mutex);
  impl_->chatter = std::move(message);
  impl_->chatter_gap = gap;
}

std::size_t RealtimeServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records.size();
}

std::vector<RealtimeConnectionRecord> RealtimeServer::records() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

bool RealtimeServer::wait_until(
    const std::function<bool(const std::vector<RealtimeConnectionRecord>&)>& predicate,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate runs with the mutex held, first at once and then after each wake-up. It must use
  // the records it is given, since calling records() from it would lock the mutex twice.
  return impl_->changed.wait_for(lock, timeout, [&] { return predicate(impl_->records); });
}

void RealtimeServer::send_text(std::size_t connection, std::string text) {
  // Queues belong to the server thread, hence the post. An index with no connection is ignored
  // when the post runs, not reported to the caller.
  asio::post(impl_->io, [impl = impl_, connection, text = std::move(text)]() mutable {
    if (connection < impl->controls.size()) {
      impl->enqueue(impl->controls[connection], {Outgoing::Kind::Text, std::move(text)});
    }
  });
}

void RealtimeServer::drop(std::size_t connection) {
  asio::post(impl_->io, [impl = impl_, connection] {
    // The function is empty once serve has returned, so dropping an ended connection does nothing.
    if (connection < impl->controls.size() && impl->controls[connection]->drop) {
      impl->controls[connection]->drop();
    }
  });
}

void RealtimeServer::reset(std::size_t connection) {
  asio::post(impl_->io, [impl = impl_, connection] {
    if (connection < impl->controls.size() && impl->controls[connection]->reset) {
      impl->controls[connection]->reset();
    }
  });
}

void RealtimeServer::send_raw(std::size_t connection, std::string bytes) {
  asio::post(impl_->io, [impl = impl_, connection, bytes = std::move(bytes)]() mutable {
    if (connection < impl->controls.size()) {
      // Goes through the same queue as texts, so the bytes keep their place and do not land inside
      // a queued message.
      impl->enqueue(impl->controls[connection], {Outgoing::Kind::Raw, std::move(bytes)});
    }
  });
}

void RealtimeServer::close(std::size_t connection, std::uint16_t code) {
  asio::post(impl_->io, [impl = impl_, connection, code] {
    if (connection < impl->controls.size()) {
      // Takes its turn in the queue: messages queued before it are still sent, later ones are not.
      impl->enqueue(impl->controls[connection], {Outgoing::Kind::Close, {}, code});
    }
  });
}

}  // namespace murmurscope::test_support

/*
 * A detached coroutine reads items from the websocket into a shared queue, and the session loop
 * pops them one by one without waiting; sends go straight to the connection. Socket and reader
 * both own the queue's state through a shared_ptr, so the reader can wind down after the socket is
 * destroyed. Everything runs on one strand, which is why the queue, the flag and the waker have no
 * lock.
 */
#include "platform/stt/realtime_socket.h"

#include <deque>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log_pipeline/log.h"
#include "platform/stt/log_target.h"

namespace murmurscope::platform::stt {
namespace {
namespace asio = boost::asio;
}  // namespace

// A read is kept in flight while the loop is busy (a send, a message of its own), so that every
// frame the service sends counts as life for the connection's keep-alive at once; the items
// wait here, up to kReadAhead.
constexpr std::size_t kReadAhead = 256;

struct AssemblySocket::ReaderState {
  explicit ReaderState(asio::any_io_executor strand) : taken(strand) {}
  std::deque<RealtimeMessage> items;
  std::function<void()> waker;
  // Set by the destructor; the reader tests it after each suspension.
  bool released = false;
  asio::steady_timer taken;  // wakes the reader once there is room again
};

namespace {

Task<void> read_ahead(std::shared_ptr<net::websocket::Connection> connection,
                      std::shared_ptr<AssemblySocket::ReaderState> state) {
  while (!state->released) {
    RealtimeMessage item = co_await connection->read();
    // The socket may have been destroyed during the read. The coroutine's own reference keeps the
    // state alive, but no one is left to take the item.
    if (state->released) co_return;
    bool final_item = item.is_final();
    state->items.push_back(std::move(item));
    if (state->waker) state->waker();
    if (final_item) co_return;
    while (state->items.size() >= kReadAhead && !state->released) {
      // This expiry never comes, so only a cancel ends the wait, and as_tuple returns that as a
      // value instead of throwing. With 256 items waiting the reader pauses here; next_message()
      // takes one, cancels the timer, and at 255 reading goes on.
      state->taken.expires_at(asio::steady_timer::time_point::max());
      co_await state->taken.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
}

}  // namespace

AssemblySocket::AssemblySocket(std::shared_ptr<net::websocket::Connection> connection,
                               asio::any_io_executor strand, std::chrono::milliseconds close_bound)
    : connection_(std::move(connection)),
      reader_(std::make_shared<ReaderState>(strand)),
      close_bound_(close_bound) {
  asio::co_spawn(strand, read_ahead(connection_, reader_), asio::detached);
}

AssemblySocket::~AssemblySocket() {
  // The flag has to be set when the reader resumes from the cancelled wait: with a full queue it
  // would otherwise wait again, for good.
  reader_->released = true;
  reader_->waker = nullptr;
  reader_->taken.cancel();
  connection_->abort();
}

Task<std::expected<void, SttBackendError>> AssemblySocket::send_audio(
    std::span<const std::uint8_t> bytes) {
  // The copy lives in the coroutine's frame, so the bytes stay valid until the send completes.
  std::vector<std::uint8_t> owned(bytes.begin(), bytes.end());
  auto sent = co_await connection_->send_binary(owned);
  if (!sent) {
    log::error(kRealtimeTarget, "Failed to send AssemblyAI audio chunk ({} bytes): {}",
               owned.size(), sent.error().message);
    co_return std::unexpected(
        SttBackendError::io_error("Failed to send audio chunk: " + sent.error().message));
  }
  co_return std::expected<void, SttBackendError>{};
}

Task<std::expected<void, TransportError>> AssemblySocket::send_terminate() {
  co_return co_await connection_->send_text(kTerminateMessage);
}

Task<std::expected<void, TransportError>> AssemblySocket::send_close() {
  co_return co_await connection_->send_close(close_bound_);
}

std::optional<RealtimeMessage> AssemblySocket::next_message() {
  if (reader_->items.empty()) return std::nullopt;
  RealtimeMessage item = std::move(reader_->items.front());
  reader_->items.pop_front();
  reader_->taken.cancel();
  return item;
}

void AssemblySocket::set_message_waker(std::function<void()> waker) {
  reader_->waker = std::move(waker);
  // Items read before a waker was set woke no one; this call makes up for them.
  if (!reader_->items.empty() && reader_->waker) reader_->waker();
}

void AssemblySocket::abort() { connection_->abort(); }

}  // namespace murmurscope::platform::stt

/*
 * Takes events from any thread, completes them on the caller's thread and passes them through a
 * bounded queue to one sender thread, which does the slow work and the network call. Both sides
 * share a Shared block guarded by its mutex, with two conditions: one wakes the sender, the other
 * wakes those waiting in flush. Closing marks the client closed, waits for the queue within the
 * timeout, then stops the thread and cancels the transport. Breadcrumbs have a lock of their own
 * and are copied into each event at capture.
 */
#include "error_reporting/client.h"

#include <algorithm>
#include <random>

#include "base/uuid.h"
#include "error_reporting/process_info.h"
#include "error_reporting/scrub.h"

namespace murmurscope::error_reporting {
namespace {

// Set once by the sender thread about itself; in other threads it stays false.
thread_local bool reporting_thread = false;

constexpr auto kBreadcrumbLockWait = std::chrono::milliseconds(200);
constexpr auto kSenderJoinBound = std::chrono::milliseconds(100);

std::string new_event_id() {
  std::string id = base::uuid_v4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

bool sampled(double rate) {
  if (rate >= 1.0) return true;
  if (rate <= 0.0) return false;
  // One generator per thread, so concurrent captures need no lock for it.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator) < rate;
}

// The work a capture leaves to the sender thread.
std::string envelope_for(Event event, const std::string& dsn) {
  symbolize(event.stack);
  for (ExceptionValue& exception : event.exceptions) symbolize(exception.stack);
  event.contexts = process_contexts();
  event.modules = loaded_modules();
  return make_envelope(event, dsn, std::chrono::system_clock::now());
}

// Changes the event in place before the filter and the queue see it, so both get the scrubbed
// text. Tag keys and exception types are left as they are.
void scrub_event(Event& event) {
  event.message = scrub_secrets(event.message);
  for (ExceptionValue& exception : event.exceptions)
    exception.value = scrub_secrets(exception.value);
  for (auto& [key, value] : event.tags) value = scrub_secrets(value);
  for (Breadcrumb& crumb : event.breadcrumbs) crumb.message = scrub_secrets(crumb.message);
}

}  // namespace

bool on_reporting_thread() { return reporting_thread; }

// Owned jointly by the client and the sender thread, because close waits only a short time for the
// thread, which may then outlive the client.
struct Client::Shared {
  std::mutex mutex;
  std::condition_variable work;      // an envelope is queued, or stopping
  std::condition_variable finished;  // an envelope was sent or failed
  std::deque<Event> queue;
  // The counters only grow. An event counts as done whether or not it was delivered; sent counts
  // just those answered with a 2xx status.
  std::uint64_t queued = 0;
  std::uint64_t done = 0;
  std::uint64_t sent = 0;
  bool stopping = false;
};

std::shared_ptr<Client> Client::create(Dsn dsn, ClientOptions options,
                                       std::shared_ptr<EventTransport> transport) {
  if (!transport) return nullptr;
  auto shared = std::make_shared<Shared>();
  std::shared_ptr<Client> client(
      new Client(std::move(dsn), std::move(options), std::move(transport), shared));
  std::string url = client->envelope_url_;
  std::string dsn_text = client->dsn_.to_string();
  // The thread captures the shared block, the transport and copies of two strings, but not the
  // client. Holding the client would keep it alive and its destructor would never run.
  auto thread = base::spawn_named(
      "murmurscope-error-reporting", [shared, transport = client->transport_, url, dsn_text] {
        reporting_thread = true;
        std::unique_lock lock(shared->mutex);
        while (true) {
          shared->work.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
          // Tested before the queue is read, so a stop wins over events still waiting.
          if (shared->stopping) break;
          Event event = std::move(shared->queue.front());
          shared->queue.pop_front();
          // Sending happens without the lock, so captures can go on queueing during a slow
          // request.
          lock.unlock();
          // Starts as a failure, so an exception below still counts the event as done and flush
          // does not wait for it in vain.
          std::expected<int, std::string> status = std::unexpected(std::string("not sent"));
          try {
            status = transport->send({url, envelope_for(std::move(event), dsn_text)});
          } catch (...) {
            // Out of memory while building the envelope: the event is lost, the thread goes on.
          }
          lock.lock();
          ++shared->done;
          if (status && *status >= 200 && *status <= 299) ++shared->sent;
          shared->finished.notify_all();
        }
        // Whatever is still queued at close is abandoned.
        shared->done = shared->queued;
        // With done raised to queued, every waiting flush finds its target reached and returns.
        shared->queue.clear();
        shared->finished.notify_all();
      });
  if (!thread) return nullptr;
  client->sender_ = *std::move(thread);
  return client;
}

Client::Client(Dsn dsn, ClientOptions options, std::shared_ptr<EventTransport> transport,
               std::shared_ptr<Shared> shared)
    : dsn_(std::move(dsn)),
      envelope_url_(dsn_.envelope_url()),
      options_(std::move(options)),
      transport_(std::move(transport)),
      shared_(std::move(shared)) {}

Client::~Client() { close(options_.shutdown_timeout); }

void Client::add_breadcrumb(Breadcrumb crumb) {
  if (is_closed() || options_.max_breadcrumbs == 0) return;
  crumb.message = scrub_secrets(crumb.message);
  std::lock_guard lock(breadcrumbs_mutex_);
  breadcrumbs_.push_back(std::move(crumb));
  while (breadcrumbs_.size() > options_.max_breadcrumbs) breadcrumbs_.pop_front();
}

std::vector<Breadcrumb> Client::breadcrumbs() const {
  // Bounded: a thread that died while holding the lock must not stall a crash report.
  std::unique_lock lock(breadcrumbs_mutex_, kBreadcrumbLockWait);
  // Gives up after the wait and returns an empty list; the event is then sent without breadcrumbs.
  if (!lock.owns_lock()) return {};
  return {breadcrumbs_.begin(), breadcrumbs_.end()};
}

std::uint64_t Client::sent_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sent;
}

std::optional<std::string> Client::capture_event(Event event) {
  if (is_closed()) return std::nullopt;
  event.event_id = new_event_id();
  event.release = options_.release;
  event.environment = options_.environment;
  event.breadcrumbs = breadcrumbs();
  event.thread_name = base::current_thread_name();
  // A stack is taken here only if neither the event nor one of its exceptions brought its own.
  if (options_.attach_stacktrace && event.stack.empty()) {
    bool exception_has_stack =
        std::any_of(event.exceptions.begin(), event.exceptions.end(),
                    [](const ExceptionValue& exception) { return !exception.stack.empty(); });
    if (!exception_has_stack) event.stack = capture_stack(1);
  }
  scrub_event(event);

  if (options_.before_send) {
    auto kept = options_.before_send(std::move(event));
    if (!kept) return std::nullopt;
    event = *std::move(kept);
  }
  // Drawn after the filter, so the rate applies to the events the filter kept.
  if (!sampled(options_.sample_rate)) return std::nullopt;

  // Copied before the event is moved into the queue. It is read after the filter, which may have
  // returned a different event.
  std::string id = event.event_id;
  {
    std::lock_guard lock(shared_->mutex);
    // The client may have been closed since the check at the top, so stopping is tested again
    // under the lock.
    if (shared_->stopping || shared_->queue.size() >= options_.max_queued_events) {
      return std::nullopt;
    }
    shared_->queue.push_back(std::move(event));
    ++shared_->queued;
  }
  shared_->work.notify_one();
  return id;
}

bool Client::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  // Fixed at the start, so later captures do not prolong the wait. With 5 queued and 3 done, it
  // ends once done reaches 5.
  std::uint64_t target = shared_->queued;
  return shared_->finished.wait_for(lock, timeout, [&] { return shared_->done >= target; });
}

bool Client::close(std::chrono::milliseconds timeout) {
  // The first caller does the work; a later one gets true at once, even while the first is still
  // waiting.
  if (closed_.exchange(true, std::memory_order_acq_rel)) return true;
  bool flushed = flush(timeout);
  {
    std::lock_guard lock(shared_->mutex);
    // Set under the mutex so the sender cannot miss it between testing its condition and going to
    // sleep.
    shared_->stopping = true;
  }
  shared_->work.notify_all();
  // Comes after stopping is set: once the interrupted send returns, the thread leaves its loop and
  // takes no further event.
  transport_->cancel();
  if (sender_.joinable()) (void)sender_.join_for(kSenderJoinBound);
  return flushed;
}

}  // namespace murmurscope::error_reporting

// The error-reporting client: keeps the last breadcrumbs, completes captured events (release,
// environment, stack, breadcrumbs, thread, secrets scrubbed, then the event filter) and sends
// them from its own thread ("murmurscope-error-reporting") through an EventTransport; symbol
// names, the contexts, the module list and the JSON are made on that thread, so a capture costs
// the caller little. Every member may be called from any thread; capture never waits for the
// network (a full queue drops the event).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/named_thread.h"
#include "error_reporting/dsn.h"
#include "error_reporting/event.h"
#include "error_reporting/event_filter.h"
#include "error_reporting/event_transport.h"

namespace murmurscope::error_reporting {

struct ClientOptions {
  std::string release = "2.3.6";
  std::string environment = "production";
  double sample_rate = 1.0;           // share of filtered events that are sent
  std::size_t max_breadcrumbs = 100;  // the newest ones are kept
  bool attach_stacktrace = true;      // on every event, messages included
  std::chrono::milliseconds shutdown_timeout{2000};
  std::size_t max_queued_events = 100;
  // Runs last, after every other step; nothing drops the event.
  std::function<std::optional<Event>(Event)> before_send = filter_error_event;
};

class Client {
 public:
  // Starts the sender thread; nullptr when it cannot be started.
  static std::shared_ptr<Client> create(Dsn dsn, ClientOptions options,
                                        std::shared_ptr<EventTransport> transport);
  // Closes with the shutdown timeout.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void add_breadcrumb(Breadcrumb crumb);
  // The id of the queued event, or nothing when it was dropped (filter, sampling, a full queue,
  // a closed client).
  std::optional<std::string> capture_event(Event event);

  // Waits until every event queued so far was sent (or failed), at most `timeout`.
  bool flush(std::chrono::milliseconds timeout);
  // flush(timeout), then stops: a send still running is cancelled, nothing more is sent and
  // later captures are dropped. The whole call takes at most `timeout` (plus a few ms).
  bool close(std::chrono::milliseconds timeout);
  bool is_closed() const { return closed_.load(std::memory_order_acquire); }

  const Dsn& dsn() const { return dsn_; }
  const ClientOptions& options() const { return options_; }
  std::vector<Breadcrumb> breadcrumbs() const;
  std::uint64_t sent_count() const;

  struct Shared;

 private:
  Client(Dsn dsn, ClientOptions options, std::shared_ptr<EventTransport> transport,
         std::shared_ptr<Shared> shared);

  Dsn dsn_;
  std::string envelope_url_;
  ClientOptions options_;
  std::shared_ptr<EventTransport> transport_;
  std::shared_ptr<Shared> shared_;
  base::NamedThread sender_;
  std::atomic<bool> closed_{false};
  mutable std::timed_mutex breadcrumbs_mutex_;
  std::deque<Breadcrumb> breadcrumbs_;
};

// True on the client's sender thread: what it logs must not become breadcrumbs or events again.
bool on_reporting_thread();

}  // namespace murmurscope::error_reporting

// The process-wide error-reporting client: initialised once at process start from the DSN
// setting, used by every thread (the logging pipeline's breadcrumbs and error events, crash
// reports), flushed with a bound before every orderly exit. All functions may be called from any
// thread.
#pragma once

#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "error_reporting/client.h"
#include "error_reporting/dsn.h"
#include "error_reporting/event.h"
#include "error_reporting/event_transport.h"

namespace murmurscope::error_reporting {

inline constexpr std::chrono::milliseconds kShutdownTimeout{2000};

// Held by the process entry for as long as it runs; releasing it closes the client, waiting at
// most the shutdown timeout for queued events, and unbinds it.
class ErrorReportingGuard {
 public:
  ErrorReportingGuard() = default;
  explicit ErrorReportingGuard(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  ErrorReportingGuard(ErrorReportingGuard&& other) noexcept = default;
  ErrorReportingGuard& operator=(ErrorReportingGuard&& other) noexcept;
  ErrorReportingGuard(const ErrorReportingGuard&) = delete;
  ErrorReportingGuard& operator=(const ErrorReportingGuard&) = delete;
  ~ErrorReportingGuard();

  bool enabled() const { return client_ != nullptr; }

 private:
  void release();
  std::shared_ptr<Client> client_;
};

struct InitOptions {
  ClientOptions client;
  // nullptr: HTTPS through net::HttpClient with the system's trust store.
  std::shared_ptr<EventTransport> transport;
};

// An empty DSN disables error reporting (no client is bound; events are dropped silently).
// A DSN that does not parse is returned as the error; the caller makes it fatal. Otherwise the
// client is bound process-wide and the crash hooks are installed (install_crash_hooks).
std::expected<ErrorReportingGuard, DsnError> init_error_reporting(std::string_view dsn,
                                                                  InitOptions options = {});

// The bound client, or nullptr.
std::shared_ptr<Client> current_client();
// Binds `client` (nullptr unbinds) without closing the one bound before. For tests and init.
void bind_client(std::shared_ptr<Client> client);

// Closes the bound client with a 2 s bound: queued events are sent or abandoned, nothing is sent
// afterwards. Returns at once when no client is bound.
void flush_error_reporting();

// Makes an uncaught exception on any thread a fatal event: std::terminate (a std::thread or the
// main thread) sends it within the 2 s bound before the process ends; an exception escaping a
// named thread (base::spawn_named) is reported and the process goes on. Idempotent.
void install_crash_hooks();

// For a stop with a fatal message (a runtime that cannot be built, a failed set-up): sends a
// fatal event with `message` and waits for it at most the shutdown timeout. Does nothing when
// no client is bound. The caller then ends the process. install_crash_hooks makes it the
// reporter of base::fatal_stop.
void report_fatal(std::string_view message);
// Queues the same fatal event without waiting, for a caller that closes the client next.
void capture_fatal(std::string_view message);

// The event for an exception: its demangled type, what(), the mechanism ("terminate",
// "thread", …), and the current stack.
Event exception_event(std::exception_ptr error, Level level, std::string mechanism, bool handled);

}  // namespace murmurscope::error_reporting

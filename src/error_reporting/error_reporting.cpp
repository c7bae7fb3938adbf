/*
 * Connects one client to the whole process: setup parses the DSN, creates the client, binds it
 * globally and installs hooks for std::terminate, failed threads and fatal stops. The hooks look
 * the client up at the moment of failure, so they work with whichever one is bound and do without
 * when there is none. The guard returned by setup owns the shutdown: when released it closes its
 * client and removes the binding. Paths that end the process wait for delivery, the others only
 * queue.
 */
#include "error_reporting/error_reporting.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <typeinfo>

#include <cxxabi.h>

#include "base/fatal_stop.h"
#include "base/named_thread.h"
#include "error_reporting/process_info.h"

namespace murmurscope::error_reporting {
namespace {

// Each reader gets a reference of its own, so a crash handler can finish with its client while
// another thread unbinds it.
std::atomic<std::shared_ptr<Client>> bound_client;
std::terminate_handler previous_terminate = nullptr;

// The readable name is allocated with malloc and must be freed by the caller. If the conversion
// fails, the raw name is used.
std::string demangled(const char* name) {
  if (name == nullptr) return "unknown exception";
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) return name;
  std::string out(readable);
  std::free(readable);
  return out;
}

void on_terminate() {
  static std::atomic<bool> entered{false};
  // Only the first entry reports. This also covers a second failure raised by the reporting
  // itself.
  if (!entered.exchange(true)) {
    try {
      // Null when std::terminate was called with no exception active; the event then carries a
      // plain message.
      std::exception_ptr error = std::current_exception();
      auto client = current_client();
      if (client && !client->is_closed()) {
        Event event;
        if (error) {
          event = exception_event(error, Level::Fatal, "terminate", false);
        } else {
          event.level = Level::Fatal;
          event.message = "std::terminate called";
        }
        // Capturing only queues the event, and the sender thread dies with the process, so the
        // handler waits for it here.
        if (client->capture_event(std::move(event))) (void)client->flush(kShutdownTimeout);
      }
    } catch (...) {
    }
  } else {
    // Another thread is already reporting; give it its bound before ending the process.
    std::this_thread::sleep_for(kShutdownTimeout + std::chrono::milliseconds(500));
  }
  if (previous_terminate != nullptr) previous_terminate();
  // A terminate handler must not return; this covers a missing previous handler and one that comes
  // back.
  std::abort();
}

void on_thread_exception(const std::string& thread, std::exception_ptr error) {
  std::fprintf(stderr, "thread '%s' failed: %s\n", thread.c_str(),
               base::describe_exception(error).c_str());
  if (auto client = current_client()) {
    (void)client->capture_event(exception_event(error, Level::Fatal, "thread", false));
  }
}

}  // namespace

ErrorReportingGuard& ErrorReportingGuard::operator=(ErrorReportingGuard&& other) noexcept {
  if (this != &other) {
    // The guard's present client is closed before the new one is taken over. Without the self
    // test, assigning a guard to itself would close its client.
    release();
    client_ = std::move(other.client_);
  }
  return *this;
}

ErrorReportingGuard::~ErrorReportingGuard() { release(); }

void ErrorReportingGuard::release() {
  if (!client_) return;
  (void)client_->close(client_->options().shutdown_timeout);
  // A copy is needed because a failed exchange overwrites it. The binding is cleared only if it
  // still refers to this guard's client; one bound since then stays.
  auto expected = client_;
  bound_client.compare_exchange_strong(expected, nullptr);
  client_.reset();
}

std::expected<ErrorReportingGuard, DsnError> init_error_reporting(std::string_view dsn,
                                                                  InitOptions options) {
  // An empty DSN is a valid way to turn reporting off, so it yields an empty guard, not an error.
  // Failures of transport or thread below are treated likewise; only a malformed DSN is returned
  // as an error.
  if (dsn.empty()) return ErrorReportingGuard();
  auto parsed = parse_dsn(dsn);
  if (!parsed) return std::unexpected(parsed.error());
  auto transport = options.transport ? options.transport : make_http_transport();
  if (!transport) {
    std::fprintf(stderr, "Error reporting is off: its HTTP client could not be set up\n");
    return ErrorReportingGuard();
  }
  auto client = Client::create(*std::move(parsed), std::move(options.client), std::move(transport));
  if (!client) {
    std::fprintf(stderr, "Error reporting is off: its sender thread could not be started\n");
    return ErrorReportingGuard();
  }
  // Bound before the hooks are installed, so a crash right after that already finds the client.
  bind_client(client);
  install_crash_hooks();
  return ErrorReportingGuard(std::move(client));
}

std::shared_ptr<Client> current_client() { return bound_client.load(std::memory_order_acquire); }

void bind_client(std::shared_ptr<Client> client) {
  // A replaced client is not closed explicitly here; only this reference to it is dropped.
  bound_client.store(std::move(client), std::memory_order_release);
}

// Closes the client as well as flushing it, so later captures are dropped.
void flush_error_reporting() {
  auto client = current_client();
  if (!client) return;
  (void)client->close(kShutdownTimeout);
}

void install_crash_hooks() {
  // Installing twice would store on_terminate as its own previous handler, and it would then call
  // itself without end.
  static std::once_flag once;
  std::call_once(once, [] {
    previous_terminate = std::set_terminate(on_terminate);
    base::set_thread_exception_handler(on_thread_exception);
    base::set_fatal_reporter(&report_fatal);
  });
}

namespace {

// Queued, or false when no open client is bound.
bool queue_fatal(std::string_view message) {
  auto client = current_client();
  if (!client || client->is_closed()) return false;
  Event event;
  event.level = Level::Fatal;
  event.message = std::string(message);
  ExceptionValue value;
  value.type = "fatal";
  value.value = std::string(message);
  value.mechanism = "fatal";
  value.handled = false;
  value.stack = capture_stack(2);
  event.exceptions.push_back(std::move(value));
  return client->capture_event(std::move(event)).has_value();
}

}  // namespace

void report_fatal(std::string_view message) {
  // If nothing was queued there is nothing to wait for. The client is looked up again afterwards
  // because it may have been unbound meanwhile.
  if (!queue_fatal(message)) return;
  if (auto client = current_client()) (void)client->flush(kShutdownTimeout);
}

// Does not wait, so delivery depends on the process living on or on a later flush.
void capture_fatal(std::string_view message) { (void)queue_fatal(message); }

Event exception_event(std::exception_ptr error, Level level, std::string mechanism, bool handled) {
  ExceptionValue value;
  value.mechanism = std::move(mechanism);
  value.handled = handled;
  if (error) {
    try {
      // An exception_ptr cannot be inspected directly; throwing it again lets the handlers below
      // read its type and text.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      value.type = demangled(typeid(e).name());
      value.value = e.what();
    } catch (...) {
      // The C++ runtime can name even a thrown int. It gives null for an exception from another
      // language, which demangled turns into a fixed text.
      value.type = demangled(abi::__cxa_current_exception_type() != nullptr
                                 ? abi::__cxa_current_exception_type()->name()
                                 : nullptr);
      value.value = "an exception that is not a std::exception";
    }
  } else {
    value.type = "unknown exception";
  }
  // Shows where the exception is being reported, which need not be where it was thrown.
  value.stack = capture_stack(1);
  Event event;
  event.level = level;
  event.exceptions.push_back(std::move(value));
  return event;
}

}  // namespace murmurscope::error_reporting

// Named threads. Linux caps kernel thread names at 15 bytes, so the full name lives in our
// own per-thread registry (read by the log pipeline); the kernel gets a truncated copy.
// Every thread also gets a small process-wide number, shown in logs as ThreadId(NN); the
// process's main thread is 1, the others count up from 2 in the order they first ask.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace murmurscope::base {

// The calling thread's name: the one given to spawn_named or set_current_thread_name,
// "main" for the first thread that asked, or "<unnamed>".
const std::string& current_thread_name();
void set_current_thread_name(std::string name);
std::uint64_t current_thread_number();

enum class JoinError {
  TimedOut,  // the thread is still running; it was detached and keeps its own state alive
  NotJoinable,
};
const char* join_error_text(JoinError error);

// A thread that can be joined with a bound. Destroying a still-joinable NamedThread waits for it
// (like std::jthread), so owners join or detach explicitly where a bound matters.
class NamedThread {
 public:
  struct Done;  // completion flag shared with the running thread

  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  ~NamedThread();

  const std::string& name() const { return name_; }
  bool joinable() const { return joinable_; }
  bool finished() const;

  // Called on the thread itself, both detach it at once and report NotJoinable.
  std::expected<void, JoinError> join();
  // Waits at most `timeout`; on time-out the thread is detached and reported, never awaited.
  std::expected<void, JoinError> join_for(std::chrono::milliseconds timeout);
  void detach();

 private:
  friend std::expected<NamedThread, std::string> spawn_named(std::string,
                                                             std::move_only_function<void()>,
                                                             std::size_t);
  std::string name_;
  std::shared_ptr<Done> done_;
  unsigned long handle_ = 0;
  bool joinable_ = false;
};

// Called with the thread's name when an exception escapes a named thread's body; the log
// pipeline installs one that logs and reports it. Default: a line on stderr.
using ThreadExceptionHandler = std::function<void(const std::string& thread, std::exception_ptr)>;
void set_thread_exception_handler(ThreadExceptionHandler handler);
void report_thread_exception(const std::string& thread, std::exception_ptr error);
std::string describe_exception(std::exception_ptr error);

// Starts `body` on a new thread named `name`. An exception escaping `body` is caught and logged
// (the thread ends, the process goes on). `stack_bytes` 0 keeps the default stack size.
std::expected<NamedThread, std::string> spawn_named(std::string name,
                                                    std::move_only_function<void()> body,
                                                    std::size_t stack_bytes = 0);

}  // namespace murmurscope::base

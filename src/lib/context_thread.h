// Builds an application context on a thread of its own with an 8 MiB stack and waits for it.
// A thread that cannot start, or a build that throws, is a fatal stop: one line on standard
// error, the fatal event, and exit code 101 through `process_exit` (which, in production, does
// not return).
// Called on the main thread before the shell runs.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/fatal_stop.h"
#include "base/named_thread.h"

namespace murmurscope::lib {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kContextThreadName = "murmurscope-context-creation";
inline constexpr int kContextFailureExitCode = base::kFatalExitCode;

// A fatal stop (base::report_fatal_stop: standard error and the fatal event), then
// `process_exit(101)`.
void context_fatal(const std::string& line, const std::function<void(int)>& process_exit);

// The context, or nothing after the fatal stop (only when `process_exit` returns).
template <typename T>
std::optional<T> create_context_on_thread(std::function<T()> make,
                                          const std::function<void(int)>& process_exit,
                                          std::size_t stack_bytes = kContextThreadStackBytes) {
  std::optional<T> result;
  std::exception_ptr failure;
  auto thread = base::spawn_named(
      std::string(kContextThreadName),
      [&] {
        try {
          result.emplace(make());
        } catch (...) {
          failure = std::current_exception();
        }
      },
      stack_bytes);
  if (!thread) {
    context_fatal("unable to create thread with 8MiB stack: " + thread.error(), process_exit);
    return std::nullopt;
  }
  (void)thread->join();
  if (failure || !result) {
    context_fatal("the generated application context panicked during creation: " +
                      (failure ? base::describe_exception(failure) : std::string("no context")),
                  process_exit);
    return std::nullopt;
  }
  return result;
}

}  // namespace murmurscope::lib

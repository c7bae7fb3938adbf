#include "shell/plugins/common/plugin_support.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "base/named_thread.h"
#include "shell/core/runtime/runtime.h"

namespace murmurscope::shell::plugins {
namespace {

void answer_failure(const Invoke& invoke, std::exception_ptr error) {
  invoke.resolver.reject(fmt::format("Command {} failed: {}", invoke.command,
                                     base::describe_exception(error)));
}

// The call travels as a parameter: a coroutine must not refer to a temporary lambda's captures.
Task<void> blocking_call(Invoke invoke, std::function<void(const Invoke&)> work) {
  try {
    co_await invoke.app.runtime().spawn_blocking([&invoke, &work] {
      try {
        work(invoke);
      } catch (...) {
        answer_failure(invoke, std::current_exception());
      }
    });
  } catch (...) {
    answer_failure(invoke, std::current_exception());
  }
}

}  // namespace

std::string not_available_text(std::string_view plugin) {
  return fmt::format("{} is not available on this platform", plugin);
}

void reject(const Invoke& invoke, const ArgError& error) { invoke.resolver.reject(error.display()); }

void run_blocking(Invoke& invoke, std::function<void(const Invoke&)> work) {
  AppHandle app = invoke.app;
  app.spawn(blocking_call(std::move(invoke), std::move(work)), "a plugin command");
}

}  // namespace murmurscope::shell::plugins

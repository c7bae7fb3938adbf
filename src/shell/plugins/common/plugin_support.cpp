#include "shell/plugins/common/plugin_support.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "base/named_thread.h"
#include "runtime/runtime.h"

namespace murmurscope::shell::plugins {
namespace {

void answer_failure(const Invoke& invoke, std::exception_ptr error) {
  invoke.resolver.reject(
      fmt::format("Command {} failed: {}", invoke.command, base::describe_exception(error)));
}

// The call travels as a parameter: a coroutine must not refer to a temporary lambda's captures.
// The blocking work drops the call as soon as it is done, so a frame still queued on a stopped
// runtime keeps no handle to the application alive.
runtime::Task<void> blocking_call(runtime::Runtime& runtime, std::shared_ptr<Invoke> call,
                                  std::function<void(const Invoke&)> work) {
  std::shared_ptr<Invoke>* held = &call;
  co_await runtime.spawn_blocking([held, &work] {
    try {
      work(**held);
    } catch (...) {
      answer_failure(**held, std::current_exception());
    }
    held->reset();
  });
}

}  // namespace

std::optional<std::uint64_t> unsigned_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

void answer(const Invoke& invoke, const std::expected<void, std::string>& done) {
  if (done) {
    invoke.resolver.resolve(nullptr);
  } else {
    invoke.resolver.reject(done.error());
  }
}

void run_blocking(Invoke& invoke, std::function<void(const Invoke&)> work) {
  runtime::Runtime& runtime = invoke.app.runtime();
  runtime.spawn(
      blocking_call(runtime, std::make_shared<Invoke>(std::move(invoke)), std::move(work)),
      "a plugin command");
}

}  // namespace murmurscope::shell::plugins

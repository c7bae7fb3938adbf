/*
 * Answers one page command by reading its argument, then resolving with a formatted sentence or
 * rejecting with the read error.
 */
#include "lib/greet.h"

#include <fmt/format.h>

namespace murmurscope::lib {

std::string greeting(std::string_view name) {
  return fmt::format("Hello, {}! You've been greeted from {}!", name, kNativeLanguage);
}

bool greet(shell::Invoke& invoke) {
  if (invoke.command != "greet") return false;
  auto name = invoke.args("greet").string("name", shell::kExpectBorrowedString);
  if (!name) {
    invoke.resolver.reject(name.error().display());
    // Still true, because a rejection is an answer too.
    return true;
  }
  invoke.resolver.resolve(greeting(*name));
  return true;
}

}  // namespace murmurscope::lib

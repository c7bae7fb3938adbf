// The library entry's one command, "greet": answers "Hello, {name}! You've been greeted from
// C++!" for the page argument "name", rejects with the shell's argument error when the name
// cannot be read, and declines every other command. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "shell/core/app/invoke.h"

namespace murmurscope::lib {

// The word that names the language of the native half.
inline constexpr std::string_view kNativeLanguage = "C++";

std::string greeting(std::string_view name);

// True when the command was "greet" (exactly) and the call has been answered.
bool greet(shell::Invoke& invoke);

}  // namespace murmurscope::lib

// What an event carries about the process: the calling thread's stack, the operating-system,
// runtime and device contexts, and the list of loaded modules. Callable from any thread,
// including from a terminate handler (no locks of the client are taken).
#pragma once

#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

#include "error_reporting/event.h"

namespace murmurscope::error_reporting {

// The calling thread's stack as bare addresses, innermost frame first, without the `skip`
// innermost frames (this function's own frame is never included). Cheap: no symbol lookup.
std::vector<StackFrame> capture_stack(std::size_t skip = 0);

// Fills in each frame's function and module from the loaded modules' symbol tables.
void symbolize(std::vector<StackFrame>& frames);

// {"os": {...}, "runtime": {...}, "device": {...}}; no host or user names.
nlohmann::ordered_json process_contexts();

// One entry per loaded ELF module: type, code_file, image_addr, image_size, code_id (GNU build
// id) and debug_id when it has one.
nlohmann::ordered_json loaded_modules();

}  // namespace murmurscope::error_reporting

// The library entry's application context: the compiled-in configuration and the embedded
// interface files, built afresh from compiled-in data and turned into the shell's Context.
// Pure apart from allocation; any thread (the library entry runs it on its context thread).
#pragma once

#include "shell/core/app/context.h"
#include "shell/core/assets/embedded_files.h"

namespace murmurscope::lib {

// Throws when the compiled-in data does not build (a broken build, reported by the context
// thread as its fatal error).
shell::Context generate_library_context(shell::EmbeddedFiles assets);

}  // namespace murmurscope::lib

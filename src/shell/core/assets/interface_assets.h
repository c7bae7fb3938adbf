// The interface files compiled into this executable (library murmurscope_interface_assets,
// generated at build time from interface/dist, or from a placeholder page when the build
// runs without npm). Each call builds a fresh value over the same static data; any thread.
#pragma once

#include "shell/core/assets/embedded_files.h"

namespace murmurscope::shell {

EmbeddedFiles embedded_interface_files();

}  // namespace murmurscope::shell

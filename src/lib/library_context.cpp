/*
 * Builds the configuration from the embedded files and converts it, turning a failed build into an
 * exception.
 */
#include "lib/library_context.h"

#include <stdexcept>

#include "config/generated_context.h"
#include "config/shell_context.h"

namespace murmurscope::lib {

shell::Context generate_library_context(shell::EmbeddedFiles assets) {
  auto generated = config::build_generated_context(std::move(assets));
  // create_context_on_thread catches this and puts its text in the fatal line.
  if (!generated) throw std::runtime_error(generated.error().display());
  return config::to_shell_context(std::move(*generated));
}

}  // namespace murmurscope::lib

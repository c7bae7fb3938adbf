#include "lib/library_context.h"

#include <memory>
#include <stdexcept>

namespace murmurscope::lib {

shell::Context to_shell_context(config::GeneratedContext generated) {
  auto& data = generated.data;
  shell::Context context;
  context.product_name = data.config.product_name;
  context.version = data.config.version;
  context.identifier = data.config.identifier;
  context.windows = data.config.app.windows;
  context.plugin_settings = data.config.plugins.is_object() ? data.config.plugins : nlohmann::json::object();
  context.authority = std::make_shared<const shell::RuntimeAuthority>(std::move(data.authority));
  context.assets = std::make_shared<const shell::EmbeddedFiles>(std::move(generated.assets));
  return context;
}

shell::Context generate_library_context(shell::EmbeddedFiles assets) {
  auto generated = config::build_generated_context(std::move(assets));
  if (!generated) throw std::runtime_error(generated.error().display());
  return to_shell_context(std::move(*generated));
}

}  // namespace murmurscope::lib

/*
 * Assembles a shell builder, makes the context on a separate thread, then builds and runs the
 * application on the calling thread. Defaults fill in for an opener, context maker or exit
 * function that the entry leaves empty. A failed context and a failed build both end in
 * context_fatal with the same exit function.
 */
#include "lib/library_entry.h"

#include <cstdio>

#include "lib/context_thread.h"
#include "lib/greet.h"
#include "lib/library_context.h"
#include "shell/core/assets/interface_assets.h"
#include "shell/core/builtin/builtin_plugins.h"
#include "shell/plugins/opener/opener_plugin.h"

namespace murmurscope::lib {

shell::Builder library_builder(const LibraryEntry& entry) {
  shell::Builder builder;
  shell::builtin::register_builtin_plugins(builder);
  if (entry.make_opener) {
    builder.plugin(entry.make_opener());
  } else {
    builder.plugin(std::make_unique<shell::plugins::opener::OpenerPlugin>(
        shell::plugins::opener::OpenerOptions{.link_click_script = true}));
  }
  builder.invoke_handler([](shell::Invoke& invoke) { return greet(invoke); });
  builder.backend(entry.backend);
  if (entry.runtime) builder.runtime(entry.runtime);
  builder.exit_hooks(entry.exit_hooks);
  return builder;
}

void lib_run(LibraryEntry entry) {
  // Chosen first, because a failure while making the context already needs a way to end the
  // process.
  auto process_exit = entry.exit_hooks.process_exit
                          ? entry.exit_hooks.process_exit
                          : std::function<void(int)>(&shell::default_process_exit);
  shell::Builder builder = library_builder(entry);
  std::function<shell::Context()> make = entry.generate_context ? entry.generate_context : [] {
    return generate_library_context(shell::embedded_interface_files());
  };
  auto context = create_context_on_thread<shell::Context>(std::move(make), process_exit);
  // The fatal stop has already been reported by now, so a second line would only repeat it.
  if (!context) return;
  auto app = builder.build(std::move(*context));
  if (!app) {
    context_fatal("running the application failed: " + app.error().debug(), process_exit);
    return;
  }
  app->run();
}

}  // namespace murmurscope::lib

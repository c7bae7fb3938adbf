// The library entry: a second, minimal application on the shell with the shell's built-in page
// plugins, the URL-opener plugin and the greeting handler as its only command handler, no set-up
// hook, no state, no tray and no run-event handler. lib_run is called on the thread that is to
// carry the event loop and does not return in production (the shell ends the process).
#pragma once

#include <functional>
#include <memory>

#include "shell/core/app/app.h"
#include "shell/core/app/backend.h"
#include "shell/core/app/context.h"
#include "shell/core/app/plugin.h"

namespace murmurscope::lib {

// What the program's entry hands in: the backend it picked, and optionally another URL-opener
// plugin (default: the shell's "opener" with its link-click page script on), how the context is
// made (default: the compiled-in configuration and interface files) and the exit hooks.
struct LibraryEntry {
  std::shared_ptr<shell::Backend> backend;
  std::function<std::unique_ptr<shell::Plugin>()> make_opener;
  std::function<shell::Context()> generate_context;
  shell::ExitHooks exit_hooks = shell::ExitHooks::defaults();
  std::shared_ptr<runtime::Runtime> runtime;  // optional
};

// Steps 1 to 4: the default builder (the shell's built-in page plugins) with the opener plugin
// and the greeting handler.
shell::Builder library_builder(const LibraryEntry& entry);

// The whole entry: builder, context on its 8 MiB thread (failure: one stderr line, exit 101),
// build (failure: "running the application failed: {debug}", exit 101), run.
void lib_run(LibraryEntry entry);

}  // namespace murmurscope::lib

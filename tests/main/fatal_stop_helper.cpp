// Child process of the fatal-stop tests: the real process entry on the headless backend, with a
// fault that stops it. main_fatal_stop_helper <mode> <ca file> <resource folder>
//   backend   no backend can be made
//   context   the generated context throws while it is built
//   setup     the set-up hook fails (no tray image in the resource folder)
// The error-reporting DSN comes from MURMURSCOPE_ERROR_DSN, the folders from XDG_*.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "error_reporting/event_transport.h"
#include "main/async_main.h"
#include "os/secret/sim/sim_protector.h"
#include "shell/headless/headless_backend.h"

using namespace murmurscope;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <backend|context|setup> <ca file> <resource folder>\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  main::MainEntry entry;
  entry.error_reporting_transport = error_reporting::make_http_transport(std::string(argv[2]));
  entry.resource_dir = std::filesystem::path(argv[3]);
  entry.token_protector = std::make_shared<os::secret::SimProtector>();
  entry.api_base = "https://127.0.0.1:9/api/v1/";
  entry.launch_args = std::vector<std::string>{"murmurscope"};
  entry.make_backend =
      [mode](const shell::Context&) -> std::expected<std::shared_ptr<shell::Backend>, std::string> {
    if (mode == "backend") return std::unexpected(std::string("no display to open"));
    return std::make_shared<shell::headless::HeadlessBackend>();
  };
  if (mode == "context") {
    entry.generate_context = []() -> shell::Context {
      throw std::runtime_error("the embedded files are damaged");
    };
  } else if (mode != "backend" && mode != "setup") {
    return 2;
  }
  return main::process_main(std::move(entry));
}

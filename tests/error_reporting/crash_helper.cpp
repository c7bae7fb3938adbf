// Child process of the crash tests: error_reporting_crash_helper <dsn> <ca file> <mode>
//   std-thread    a std::thread throws; std::terminate reports it and ends the process
//   named-thread  a named thread throws; the process reports it, flushes and exits with 0
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/named_thread.h"
#include "error_reporting/error_reporting.h"

using namespace murmurscope;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <dsn> <ca file> <std-thread|named-thread>\n", argv[0]);
    return 2;
  }
  error_reporting::InitOptions options;
  options.transport = error_reporting::make_http_transport(std::string(argv[2]));
  auto guard = error_reporting::init_error_reporting(argv[1], std::move(options));
  if (!guard || !guard->enabled()) {
    std::fprintf(stderr, "error reporting did not start\n");
    return 3;
  }
  error_reporting::current_client()->add_breadcrumb({std::chrono::system_clock::now(),
                                                     error_reporting::Level::Info,
                                                     "Murmurscope::helper", "about to fail"});

  std::string mode = argv[3];
  if (mode == "std-thread") {
    std::thread([] { throw std::runtime_error("helper thread failed"); }).join();
    return 4;  // never reached: the uncaught exception ends the process
  }
  if (mode == "named-thread") {
    auto thread = base::spawn_named("murmurscope-crash-helper",
                                    [] { throw std::logic_error("named thread failed"); });
    if (!thread) return 5;
    (void)thread->join();
    error_reporting::flush_error_reporting();
    return 0;
  }
  return 2;
}

/*
 * Prints a last message, hands it to the installed reporter, if there is one, and can then end the
 * process.
 */
#include "base/fatal_stop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace murmurscope::base {
namespace {

std::atomic<FatalReporter> fatal_reporter{nullptr};

}  // namespace

void set_fatal_reporter(FatalReporter reporter) { fatal_reporter.store(reporter); }

void report_fatal_stop(std::string_view message) {
  // The precision bounds the print, since a string_view need not end in a null.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  if (FatalReporter reporter = fatal_reporter.load()) reporter(message);
}

void fatal_stop(std::string_view message) {
  report_fatal_stop(message);
  // _Exit need not flush open streams, so this comes first.
  std::fflush(nullptr);
  std::_Exit(kFatalExitCode);
}

}  // namespace murmurscope::base

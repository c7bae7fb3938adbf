/*
 * Logs the machine's description and load once, then the load again whenever the interval has
 * passed, sleeping in short polls so that a cleared running flag is seen within about 200 ms.
 */
#include "transcriber/load_monitor.h"

#include <thread>

#include "log_pipeline/log.h"
#include "transcriber/stt_worker.h"

namespace murmurscope::transcriber {

void system_load_monitor(std::unique_ptr<os::system_info::SystemInfoSource> source,
                         std::shared_ptr<std::atomic<bool>> running,
                         std::chrono::milliseconds load_interval) {
  constexpr auto kPoll = std::chrono::milliseconds(200);
  os::system_info::SystemMonitor monitor(std::move(source));
  const bool info = log::enabled(log::Level::Info, kTarget);
  if (info) {
    log::info(kTarget, "System Information: {}", monitor.system_info_text());
    log::info(kTarget, "System Load: {}", monitor.system_load_text());
  }
  auto last = std::chrono::steady_clock::now();
  while (running->load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(kPoll);
    // Checked once per poll, so a line comes up to about 200 ms after the interval has passed.
    if (std::chrono::steady_clock::now() - last <= load_interval) continue;
    // The level is asked again each time, so the load text is built only when it will be logged.
    if (log::enabled(log::Level::Info, kTarget))
      log::info(kTarget, "System Load: {}", monitor.system_load_text());
    last = std::chrono::steady_clock::now();
  }
}

}  // namespace murmurscope::transcriber

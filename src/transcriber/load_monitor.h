// The system-load monitor ("system-monitor"): writes the machine's description once and its
// load right after and then every 180 s into the log (and so the meeting's log) while the
// recording runs. Log target Murmurscope::transcriber.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "os/system_info/system_info.h"

namespace murmurscope::transcriber {

void system_load_monitor(std::unique_ptr<os::system_info::SystemInfoSource> source,
                         std::shared_ptr<std::atomic<bool>> running,
                         std::chrono::milliseconds load_interval);

}  // namespace murmurscope::transcriber

// The machine's figures from /proc (processors, memory, processor use between two refreshes)
// and /sys/class/power_supply (batteries). Roots are parameters so tests can hand in a copy.
#pragma once

#include <filesystem>
#include <memory>

#include "os/system_info/system_info.h"

namespace murmurscope::os::system_info {

std::unique_ptr<SystemInfoSource> proc_system_info(
    std::filesystem::path proc_root = "/proc",
    std::filesystem::path power_supply_root = "/sys/class/power_supply");

}  // namespace murmurscope::os::system_info

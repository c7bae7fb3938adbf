/*
 * Turns the figures of a SystemInfoSource, which the monitor owns, into two lines of text. The
 * info text uses what the source already holds; the load text refreshes the source first, so its
 * processor use covers the time since the previous sample.
 */
#include "os/system_info/system_info.h"

#include <cmath>

#include <fmt/format.h>

namespace murmurscope::os::system_info {

SystemMonitor::SystemMonitor(std::unique_ptr<SystemInfoSource> source)
    : source_(std::move(source)) {}

std::string SystemMonitor::system_info_text() const {
  auto brands = source_->cpu_brands();
  std::string cpu =
      brands.empty() ? fmt::format("Unknown CPU {} cores", brands.size()) : brands.front();
  // The shift divides by 2^30 and rounds down: 16500000000 bytes is shown as 15 GB.
  return fmt::format("CPU Info: {}, Total Memory: {} GB", cpu, source_->total_memory_bytes() >> 30);
}

std::string SystemMonitor::system_load_text() {
  source_->refresh();
  const std::uint64_t total = source_->total_memory_bytes();
  // Capped at the total so the unsigned subtraction below cannot wrap. With 8 GiB in total and 2
  // available, the load is 75%.
  const std::uint64_t available = std::min(source_->available_memory_bytes(), total);
  // No figures read: 0, never "nan".
  const float memory_load = total == 0 ? 0.0F
                                       : static_cast<float>(static_cast<double>(total - available) /
                                                            static_cast<double>(total) * 100.0);
  float cpu_load = source_->cpu_usage_percent();
  if (!std::isfinite(cpu_load)) cpu_load = 0.0F;
  bool on_battery = false;
  if (auto batteries = source_->batteries()) {
    for (const auto& battery : *batteries) {
      // The first battery with a readable state decides; later ones are not looked at.
      if (!battery) continue;
      on_battery = *battery == BatteryState::Discharging;
      break;
    }
  }
  return fmt::format("CPU Load: {:.2f}%, Memory Load: {:.2f}%, Battery Powered: {}", cpu_load,
                     memory_load, on_battery);
}

}  // namespace murmurscope::os::system_info

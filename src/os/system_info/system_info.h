// What the system-load monitor reads of the machine: processor brands, memory, overall
// processor use and battery states, behind one face with a /proc backend (`linux/`) and any
// test's own figures. Owned and used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmurscope::os::system_info {

enum class BatteryState { Charging, Discharging, Full, Empty, Unknown };

class SystemInfoSource {
 public:
  virtual ~SystemInfoSource() = default;
  // Reads processor use (since the last refresh) and memory again.
  virtual void refresh() = 0;
  virtual std::vector<std::string> cpu_brands() const = 0;
  virtual std::uint64_t total_memory_bytes() const = 0;
  virtual std::uint64_t available_memory_bytes() const = 0;
  virtual float cpu_usage_percent() const = 0;
  // None: no battery reader. Inside, an entry that cannot be read is none.
  virtual std::optional<std::vector<std::optional<BatteryState>>> batteries() const = 0;
};

// The machine's description and load lines of the system-load monitor.
class SystemMonitor {
 public:
  explicit SystemMonitor(std::unique_ptr<SystemInfoSource> source);
  // "CPU Info: {}, Total Memory: {} GB"
  std::string system_info_text() const;
  // Refreshes first: "CPU Load: {:.2f}%, Memory Load: {:.2f}%, Battery Powered: {}"
  std::string system_load_text();

 private:
  std::unique_ptr<SystemInfoSource> source_;
};

}  // namespace murmurscope::os::system_info

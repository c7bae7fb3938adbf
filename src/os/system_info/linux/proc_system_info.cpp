/*
 * Reads processor, memory and battery figures from text files under two root folders. Construction
 * reads the brands once and takes a first sample of the processor counters; each refresh takes
 * another, derives the use between the two and rereads the memory figures. The getters for those
 * return what was last read, while batteries reads its folder at every call.
 */
#include "os/system_info/linux/proc_system_info.h"

#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>

namespace murmurscope::os::system_info {
namespace {

std::string trimmed(std::string text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Running totals as the kernel counts them, so only the difference between two samples tells the
// current use.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

class ProcSystemInfo final : public SystemInfoSource {
 public:
  ProcSystemInfo(std::filesystem::path proc, std::filesystem::path power)
      : proc_(std::move(proc)), power_(std::move(power)) {
    read_brands();
    // The baseline for the first refresh; until then the use reads 0.
    last_ = read_cpu_times();
    read_memory();
  }

  void refresh() override {
    CpuTimes now = read_cpu_times();
    // The counters are unsigned, so a figure that went backwards must not wrap: from 100 to 90
    // gives 90 - 90 = 0. With total going from 1000 to 1200 and busy from 300 to 350, the use is
    // 50 / 200 = 25%.
    const std::uint64_t total = now.total - std::min(now.total, last_.total);
    const std::uint64_t busy = now.busy - std::min(now.busy, last_.busy);
    usage_ =
        total == 0
            ? 0.0F
            : static_cast<float>(static_cast<double>(busy) / static_cast<double>(total) * 100.0);
    last_ = now;
    read_memory();
  }
  std::vector<std::string> cpu_brands() const override { return brands_; }
  std::uint64_t total_memory_bytes() const override { return total_; }
  std::uint64_t available_memory_bytes() const override { return available_; }
  float cpu_usage_percent() const override { return usage_; }

  std::optional<std::vector<std::optional<BatteryState>>> batteries() const override {
    std::error_code error;
    std::filesystem::directory_iterator entries(power_, error);
    // No value means the folder could not be opened; an empty list means it holds no battery.
    if (error) return std::nullopt;
    std::vector<std::optional<BatteryState>> found;
    for (const auto& entry : entries) {
      std::ifstream type(entry.path() / "type");
      std::string kind;
      // Other supplies, such as a mains adapter, are listed in the same folder and are skipped.
      if (!std::getline(type, kind) || trimmed(kind) != "Battery") continue;
      std::ifstream status_file(entry.path() / "status");
      std::string status;
      if (!std::getline(status_file, status)) {
        // A battery without a readable status keeps its place as an empty entry, distinct from one
        // whose status is Unknown.
        found.emplace_back();
        continue;
      }
      status = trimmed(status);
      found.emplace_back(status == "Discharging" ? BatteryState::Discharging
                         : status == "Charging"  ? BatteryState::Charging
                         : status == "Full"      ? BatteryState::Full
                         : status == "Empty"     ? BatteryState::Empty
                                                 : BatteryState::Unknown);
    }
    return found;
  }

 private:
  void read_brands() {
    std::ifstream cpuinfo(proc_ / "cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
      // The kernel repeats this line for each logical processor, so a brand can occur many times;
      // where it is absent the list stays empty.
      if (line.rfind("model name", 0) != 0) continue;
      auto colon = line.find(':');
      if (colon != std::string::npos) brands_.push_back(trimmed(line.substr(colon + 1)));
    }
  }
  CpuTimes read_cpu_times() const {
    std::ifstream stat(proc_ / "stat");
    stat.imbue(std::locale::classic());  // the figures are the kernel's, whatever the user's
    std::string label;
    CpuTimes times;
    // The first line, labelled exactly "cpu", sums all processors. Anything else gives zero
    // counters.
    if (!(stat >> label) || label != "cpu") return times;
    std::uint64_t value = 0;
    // Stops after the eighth field, steal: the guest times that follow are already counted in user
    // and nice. For "cpu 10 0 5 80 5 0 0 0" the total is 100 and busy is 15.
    for (int field = 0; field < 8 && (stat >> value); ++field) {
      times.total += value;
      if (field != 3 && field != 4) times.busy += value;  // idle and iowait are not busy
    }
    return times;
  }
  void read_memory() {
    std::ifstream meminfo(proc_ / "meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
      std::istringstream fields(line);
      fields.imbue(std::locale::classic());
      std::string key;
      std::uint64_t kib = 0;
      // Lines without a number after the key are passed over. A figure missing from the file keeps
      // its previous value.
      if (!(fields >> key >> kib)) continue;
      // The file counts in units of 1024 bytes: "MemTotal: 16384 kB" gives 16777216.
      if (key == "MemTotal:") total_ = kib * 1024;
      if (key == "MemAvailable:") available_ = kib * 1024;
    }
  }

  std::filesystem::path proc_;
  std::filesystem::path power_;
  std::vector<std::string> brands_;
  CpuTimes last_;
  std::uint64_t total_ = 0;
  std::uint64_t available_ = 0;
  float usage_ = 0.0F;
};

}  // namespace

std::unique_ptr<SystemInfoSource> proc_system_info(std::filesystem::path proc_root,
                                                   std::filesystem::path power_supply_root) {
  return std::make_unique<ProcSystemInfo>(std::move(proc_root), std::move(power_supply_root));
}

}  // namespace murmurscope::os::system_info

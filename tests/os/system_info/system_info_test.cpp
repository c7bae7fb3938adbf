/*
 * Tests the machine and load texts of SystemMonitor, and the source that reads their figures from
 * proc and power supply folders. The first test hands the monitor a Figures object with fixed
 * values and compares whole strings. The second writes small proc and power trees to a temporary
 * folder and takes them through the real reader into the same texts. It ends with the machine's
 * own figures, where just the labels can be checked.
 */
#include "os/system_info/system_info.h"

#include <fstream>

#include <gtest/gtest.h>

#include "os/system_info/linux/proc_system_info.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::os::system_info {
namespace {

struct Figures final : SystemInfoSource {
  std::vector<std::string> brands;
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  float usage = 0.0F;
  // No outer value means no battery list at all, while an empty inner value is a single battery
  // without a known state. An empty list is a third case, and the table below has all three.
  std::optional<std::vector<std::optional<BatteryState>>> battery_list;
  int refreshes = 0;

  void refresh() override { ++refreshes; }
  std::vector<std::string> cpu_brands() const override { return brands; }
  std::uint64_t total_memory_bytes() const override { return total; }
  std::uint64_t available_memory_bytes() const override { return available; }
  float cpu_usage_percent() const override { return usage; }
  std::optional<std::vector<std::optional<BatteryState>>> batteries() const override {
    return battery_list;
  }
};

TEST(SystemMonitor, TextsOfTheMachineAndItsLoad) {
  using Batteries = std::optional<std::vector<std::optional<BatteryState>>>;
  struct Case {
    const char* name;
    std::vector<std::string> brands;
    std::uint64_t total;
    std::uint64_t available;
    float usage;
    Batteries batteries;
    std::string info;
    std::string load;
  };
  // Memory load is the used share: (17179869184 - 9663676416) / 17179869184 = 43.75%. Whole
  // gigabytes are cut off and not rounded, so one byte less than 16 GiB reads as 15 GB. One
  // discharging battery is enough for battery power, even beside one of unknown state.
  const Case cases[] = {
      {"16 GiB exactly",
       {"Brand X", "Brand X"},
       17179869184ull,
       9663676416ull,
       7.456F,
       std::nullopt,
       "CPU Info: Brand X, Total Memory: 16 GB",
       "CPU Load: 7.46%, Memory Load: 43.75%, Battery Powered: false"},
      {"a byte short of 16 GiB",
       {},
       17179869183ull,
       17179869183ull,
       0.0F,
       Batteries{{std::nullopt, BatteryState::Discharging}},
       "CPU Info: Unknown CPU 0 cores, Total Memory: 15 GB",
       "CPU Load: 0.00%, Memory Load: 0.00%, Battery Powered: true"},
      {"charging",
       {"B"},
       2ull << 30,
       1ull << 30,
       45.0F,
       Batteries{{BatteryState::Charging}},
       "CPU Info: B, Total Memory: 2 GB",
       "CPU Load: 45.00%, Memory Load: 50.00%, Battery Powered: false"},
      {"no figures at all",
       {},
       0,
       0,
       0.0F,
       Batteries{std::vector<std::optional<BatteryState>>{}},
       "CPU Info: Unknown CPU 0 cores, Total Memory: 0 GB",
       "CPU Load: 0.00%, Memory Load: 0.00%, Battery Powered: false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto figures = std::make_unique<Figures>();
    figures->brands = c.brands;
    figures->total = c.total;
    figures->available = c.available;
    figures->usage = c.usage;
    figures->battery_list = c.batteries;
    // Ownership moves to the monitor on the next line. This plain pointer is for reading the
    // refresh count while the monitor is alive.
    Figures* seen = figures.get();
    SystemMonitor monitor(std::move(figures));
    EXPECT_EQ(monitor.system_info_text(), c.info);
    EXPECT_EQ(monitor.system_load_text(), c.load);
    // One refresh across both calls, so asking for the machine text and then the load text must
    // not refresh twice.
    EXPECT_EQ(seen->refreshes, 1) << "the load is refreshed first";
  }
}

TEST(ProcSystemInfo, ReadsProcessorsMemoryUseAndBatteries) {
  test_support::TempFolder root;
  auto write = [&](const std::filesystem::path& relative, std::string_view text) {
    std::filesystem::create_directories((root.path() / relative).parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next step reads it.
    std::ofstream(root.path() / relative) << text;
  };
  write("proc/cpuinfo",
        "processor\t: 0\nmodel name\t: Test Core 9\nprocessor\t: 1\n"
        "model name\t: Test Core 9\n");
  // 16384 kB is 16 MB, hence 0 GB in the text. The load is (16384 - 4096) / 16384 = 75%, counted
  // from MemAvailable and not from MemFree.
  write("proc/meminfo", "MemTotal:       16384 kB\nMemFree: 1 kB\nMemAvailable:    4096 kB\n");
  write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
  write("power/AC/type", "Mains\n");
  write("power/BAT0/type", "Battery\n");
  write("power/BAT0/status", "Discharging\n");
  // Has to be created between the two writes of proc/stat, because the first figures are its
  // starting point. The totals go from 1000 to 1200 and idle from 800 to 900, which gives 50%; the
  // second line taken alone would give 300 / 1200 = 25%.
  auto source = proc_system_info(root.path() / "proc", root.path() / "power");
  write("proc/stat", "cpu  150 0 150 900 0 0 0 0 0 0\n");  // 100 busy of 200 since the start
  SystemMonitor monitor(std::move(source));
  // Both processors carry the same model name, and it is shown once.
  EXPECT_EQ(monitor.system_info_text(), "CPU Info: Test Core 9, Total Memory: 0 GB");
  EXPECT_EQ(monitor.system_load_text(),
            "CPU Load: 50.00%, Memory Load: 75.00%, Battery Powered: true");

  // The real machine answers with figures, whatever they are.
  SystemMonitor real(proc_system_info());
  EXPECT_NE(real.system_info_text().find("Total Memory: "), std::string::npos);
  EXPECT_NE(real.system_load_text().find("CPU Load: "), std::string::npos);
}

}  // namespace
}  // namespace murmurscope::os::system_info

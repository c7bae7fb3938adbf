// What outside parties can make the program log must never push "logs.log" past its cap, where
// it starts afresh and the history it held is gone.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "main/init_logging.h"
#include "oauth/server.h"
#include "os/processes/sim/sim_process_table.h"
#include "os/processes/sim/sim_window_list.h"
#include "os/ui_automation/sim/sim_ui_automation.h"
#include "platform/tabs/tab_detection.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LogFlood, CallbacksOfAnyPageAndHugeAccessibilityNamesLeaveTheLogsStartInPlace) {
  test_support::TempFolder folder{"murmurscope-log-flood"};
  const fs::path log_file = folder.path() / "logs" / "logs.log";
  PipelineParts parts;
  parts.console_fd = -1;
  parts.log_file = log_file;
  auto pipeline = build_pipeline(std::move(parts));
  auto previous = log::current_logger();
  log::set_logger(pipeline);
  log::info("Murmurscope", "The history before the flood");

  // A page that loops on the sign-in's loopback address, without this sign-in's state.
  boost::asio::io_context io;
  oauth::ResultChannel results(io, 1);
  const oauth::OAuthServerOptions options{.site_url = "https://site.example",
                                          .expected_state = "n0nce"};
  {
    oauth::CallbackLogs logs;
    for (int i = 0; i < 13475; ++i) {
      (void)oauth::oauth_callback({{"state", "guess-" + std::to_string(i)}, {"code", "c"}}, results,
                                  options, logs);
    }
  }

  // A page whose fields carry 16 KB names, read at each of a few microphone changes.
  os::processes::SimProcessTable processes;
  processes.add_process(100, "chrome.exe");
  os::processes::SimWindowList windows;
  windows.set_windows({{1, 100, true, std::string(2000, 'T')}});
  os::ui_automation::SimUiAutomation automation;
  std::vector<std::optional<os::ui_automation::EditControl>> edits;
  for (int i = 0; i < 300; ++i)
    edits.push_back(os::ui_automation::EditControl{std::string(16 * 1024, 'n'), "v"});
  automation.set_edits(1, edits);
  platform::tabs::TabSources sources{windows, processes, automation};
  for (int change = 0; change < 20; ++change)
    (void)platform::tabs::detect_tab_urls("chrome.exe", sources);

  pipeline->flush(10s);
  log::set_logger(previous);
  std::ifstream in(log_file, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto first_line = text.substr(0, text.find('\n'));
  EXPECT_TRUE(first_line.ends_with("Murmurscope: The history before the flood")) << first_line;
  // Far below the 2 MiB at which the file starts afresh.
  EXPECT_LT(text.size(), 512u * 1024u);
  EXPECT_NE(text.find("OAuth callbacks of another sign-in: 13474 more in the last"),
            std::string::npos);
}

}  // namespace
}  // namespace murmurscope::main

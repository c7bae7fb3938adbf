// Browser tab address detection: the address that each visible window of a browser shows,
// read from its edit controls through the automation layer. The windows come from the desktop's
// window list, or, when that lists none of the browser's (a Wayland desktop), from the
// accessibility service's own list. Runs on the caller's thread and blocks it until the browser
// answers or the automation's bound passes; keeps nothing between calls but which browsers it
// has said expose nothing.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os/processes/process_table.h"
#include "os/processes/window_list.h"
#include "os/ui_automation/ui_automation.h"

namespace murmurscope::platform::tabs {

inline constexpr std::string_view kTabTarget =
    "Murmurscope::platform::meeting_detection::windows::tab_detection";

struct BrowserTab {
  std::string url;
  std::string title;  // without the browser's own suffix
  bool operator==(const BrowserTab&) const = default;
};

struct TabSources {
  const os::processes::WindowList& windows;
  const os::processes::ProcessTable& processes;
  os::ui_automation::UiAutomation& automation;
  // The executables already said to show no address, so that each is said once.
  std::shared_ptr<std::set<std::string>> told_unreadable =
      std::make_shared<std::set<std::string>>();
};

// The executable whose windows belong to a browser identifier ("chrome" → "chrome.exe"), or
// none for an unknown identifier.
std::optional<std::string_view> browser_executable(std::string_view identifier);

// One tab per window that shows an address, front to back; empty when nothing is found or the
// automation cannot be opened.
std::vector<BrowserTab> detect_tab_urls(std::string_view identifier, const TabSources& sources);

// The title as the system would read it (at most 511 UTF-16 units, bad UTF-8 replaced), with
// the first browser suffix that ends it removed once.
std::string browser_window_title(std::string_view raw_title);

// The address an address-bar value stands for: a value with a scheme as it is, one that holds
// a full stop with "https://" in front, anything else as it is.
std::string address_from_bar(std::string_view value);

}  // namespace murmurscope::platform::tabs

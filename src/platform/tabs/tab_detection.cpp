#include "platform/tabs/tab_detection.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "log_pipeline/log.h"
#include "log_pipeline/outside_text.h"
#include "platform/tabs/meeting_patterns.h"

namespace murmurscope::platform::tabs {
namespace {

// The browser rows of the meeting-application table (a test holds the two together), with the
// other identifiers a caller may name them by.
struct BrowserIdentifiers {
  std::string_view executable;
  std::array<std::string_view, 3> others;
};

constexpr std::array<BrowserIdentifiers, 7> kBrowsers{{
    {"chrome.exe", {"chrome", "com.google.Chrome"}},
    {"msedge.exe", {"msedge", "Microsoft Edge", "com.microsoft.edgemac"}},
    {"firefox.exe", {"firefox", "org.mozilla.firefox"}},
    {"brave.exe", {"brave", "com.brave.Browser"}},
    {"opera.exe", {"opera", "com.opera.Opera"}},
    {"vivaldi.exe", {"vivaldi", "com.vivaldi.Vivaldi"}},
    {"Arc.exe", {"arc", "company.thebrowser.Browser"}},
}};

constexpr std::array<std::string_view, 8> kTitleSuffixes{
    " - Google Chrome",   " - Microsoft\u200B Edge",
    " - Microsoft Edge",  " - Brave",
    " - Mozilla Firefox", " - Opera",
    " - Vivaldi",         " - Arc",
};

constexpr std::array<std::string_view, 5> kAddressBarNames{
    "address and search bar", "address bar", "address field", "or enter address", "location bar",
};

constexpr std::size_t kTitleUnits = 511;
// A page can hold hundreds of fields: the log lists the first ones, as the address bar is.
constexpr std::size_t kListedEditControls = 32;

bool has_scheme(std::string_view value) {
  return value.starts_with("http://") || value.starts_with("https://");
}

// Values of other fields can hold what the user typed: only their length is logged.
std::string withheld(const std::optional<std::string>& value) {
  return value ? "<" + std::to_string(value->size()) + " bytes>" : "";
}

std::optional<std::string> address_of_window(
    const std::vector<std::optional<os::ui_automation::EditControl>>& edits) {
  for (std::size_t i = 0; i < edits.size(); ++i) {
    if (!edits[i]) continue;
    const auto& edit = *edits[i];
    if (i < kListedEditControls) {
      log::info(kTabTarget, "[tab_detection] Edit[{}] name='{}' value='{}'", i,
                log_pipeline::outside_text(edit.name), withheld(edit.value));
    } else if (i == kListedEditControls) {
      log::info(kTabTarget, "[tab_detection] {} more Edit controls are not listed",
                edits.size() - kListedEditControls);
    }
    if (!edit.value || edit.value->empty()) continue;
    auto name = base::to_lower_ascii(edit.name);
    bool address_bar = false;
    for (auto fragment : kAddressBarNames) address_bar = address_bar || name.contains(fragment);
    if (!address_bar) continue;
    auto address = address_from_bar(*edit.value);
    log::info(kTabTarget, "[tab_detection] Phase 1 matched address bar: {}",
              log_pipeline::outside_text(loggable_address(address)));
    return address;
  }
  for (const auto& edit : edits) {
    if (!edit || !edit->value || !has_scheme(*edit->value)) continue;
    log::info(kTabTarget, "[tab_detection] Phase 2 matched URL: {}",
              log_pipeline::outside_text(loggable_address(*edit->value)));
    return *edit->value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> browser_executable(std::string_view identifier) {
  for (const auto& browser : kBrowsers) {
    if (base::equals_ignoring_ascii_case(identifier, browser.executable)) return browser.executable;
    for (auto other : browser.others) {
      if (!other.empty() && other == identifier) return browser.executable;
    }
  }
  return std::nullopt;
}

std::string browser_window_title(std::string_view raw_title) {
  std::string title;
  std::size_t units = 0;
  while (!raw_title.empty()) {
    // A byte that starts no well-formed sequence is one replacement character.
    std::optional<base::Utf8CodePoint> decoded = base::decode_utf8(raw_title);
    std::size_t needed = decoded && decoded->value > 0xFFFF ? 2 : 1;
    if (units + needed > kTitleUnits) break;
    units += needed;
    if (!decoded) {
      title += "\uFFFD";
      raw_title.remove_prefix(1);
    } else {
      title.append(raw_title.substr(0, decoded->length));
      raw_title.remove_prefix(decoded->length);
    }
  }
  for (auto suffix : kTitleSuffixes) {
    if (title.ends_with(suffix)) {
      title.resize(title.size() - suffix.size());
      break;
    }
  }
  return title;
}

std::string address_from_bar(std::string_view value) {
  if (has_scheme(value) || !value.contains('.')) return std::string(value);
  return "https://" + std::string(value);
}

std::vector<BrowserTab> detect_tab_urls(std::string_view identifier, const TabSources& sources) {
  auto executable = browser_executable(identifier);
  if (!executable) {
    log::warn(kTabTarget, "Unknown browser identifier: {}", identifier);
    return {};
  }
  auto session = sources.automation.open();
  if (!session) {
    if (session.error().stage == os::ui_automation::OpenError::Stage::Init)
      log::error(kTabTarget, "COM init failed for tab detection: {}", session.error().text);
    else
      log::error(kTabTarget, "Failed to create IUIAutomation: {}", session.error().text);
    return {};
  }

  auto is_browser = [&](os::processes::Pid pid) {
    auto image = sources.processes.image_name(pid);
    return image && base::equals_ignoring_ascii_case(*image, *executable);
  };
  std::vector<os::processes::TopLevelWindow> windows;
  for (auto& window : sources.windows.top_level_windows()) {
    if (window.visible && window.pid != 0 && is_browser(window.pid))
      windows.push_back(std::move(window));
  }
  if (windows.empty()) {
    for (auto pid : (*session)->program_pids()) {
      if (pid == 0 || !is_browser(pid)) continue;
      for (auto& window : (*session)->windows_of(pid)) {
        if (window.visible) windows.push_back(std::move(window));
      }
    }
  }
  log::info(kTabTarget, "[tab_detection] Found {} visible windows for '{}'", windows.size(),
            *executable);

  std::optional<std::string> unreadable;
  if (windows.empty()) unreadable = "no window of it is listed";
  bool any_controls = false;
  std::vector<BrowserTab> tabs;
  for (const auto& window : windows) {
    auto title = browser_window_title(window.title);
    // A page chooses its title.
    log::info(kTabTarget, "[tab_detection] Checking window: '{}'",
              log_pipeline::outside_text(title));
    auto edits = (*session)->edit_controls(window);
    if (!edits) {
      using Kind = os::ui_automation::EditSearchError::Kind;
      if (edits.error().kind == Kind::Element) {
        log::info(kTabTarget, "[tab_detection] ElementFromHandle failed for '{}': {}",
                  log_pipeline::outside_text(title), edits.error().text);
      } else if (edits.error().kind == Kind::NotExposed && !unreadable) {
        unreadable = edits.error().text;
      }
      continue;
    }
    any_controls = any_controls || !edits->empty();
    log::info(kTabTarget, "[tab_detection] Found {} Edit controls in UIA tree", edits->size());
    auto address = address_of_window(*edits);
    if (!address) {
      log::info(kTabTarget, "[tab_detection] No address bar URL found in this window");
      continue;
    }
    tabs.push_back({std::move(*address), std::move(title)});
  }
  if (tabs.empty() && !any_controls && unreadable &&
      sources.told_unreadable->insert(std::string(*executable)).second) {
    log::info(kTabTarget, "[tab_detection] No address can be read from the windows of {}: {}",
              *executable, *unreadable);
  }
  return tabs;
}

}  // namespace murmurscope::platform::tabs

// What tab detection needs of the system's accessibility interface: per top-level window, its
// edit controls with their names and values; and, for desktops whose window list shows nothing
// of other programs (Wayland), the top-level windows each program shows the accessibility
// service. Backends: `sim` (scriptable, for tests) and `linux` (the AT-SPI accessibility bus; a
// null backend that reads nothing). A session is opened per use and used on one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/processes/window_list.h"

namespace murmurscope::os::ui_automation {

struct EditControl {
  std::string name;                  // empty when unreadable
  std::optional<std::string> value;  // none: no value, unreadable or empty
  bool operator==(const EditControl&) const = default;
};

struct EditSearchError {
  enum class Kind {
    Element,     // the window's element could not be had; `text` says why
    Search,      // the search itself failed
    NotExposed,  // the window's program shows the accessibility service nothing; `text` says why
  };
  Kind kind = Kind::Search;
  std::string text;
  bool operator==(const EditSearchError&) const = default;
};

class AutomationSession {
 public:
  virtual ~AutomationSession() = default;
  // Every edit control below the window, in tree order; none for an element that could not be
  // fetched (it keeps its place in the order).
  virtual std::expected<std::vector<std::optional<EditControl>>, EditSearchError> edit_controls(
      const processes::TopLevelWindow& window) = 0;
  // The processes that show the accessibility service a program of theirs.
  virtual std::vector<processes::Pid> program_pids() { return {}; }
  // The top-level windows one such process shows the accessibility service, the active one
  // first; their handles mean something to this session only.
  virtual std::vector<processes::TopLevelWindow> windows_of(processes::Pid) { return {}; }
};

struct OpenError {
  enum class Stage {
    Init,    // preparing the thread
    Create,  // creating the automation object
  };
  Stage stage = Stage::Init;
  std::string text;
};

class UiAutomation {
 public:
  virtual ~UiAutomation() = default;
  virtual std::expected<std::unique_ptr<AutomationSession>, OpenError> open() = 0;
};

}  // namespace murmurscope::os::ui_automation

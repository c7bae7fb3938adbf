// What tab detection needs of the system's accessibility interface: per top-level window, its
// edit controls with their names and values. Backends: `sim` (scriptable, for tests) and
// `linux` (reads nothing: browsers expose no address fields here without accessibility on).
// A session is opened per use and used on one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmurscope::os::ui_automation {

struct EditControl {
  std::string name;                  // empty when unreadable
  std::optional<std::string> value;  // none: no value, unreadable or empty
};

struct EditSearchError {
  enum class Kind {
    Element,  // the window's element could not be had; `text` says why
    Search,   // the search itself failed
  };
  Kind kind = Kind::Search;
  std::string text;
};

class AutomationSession {
 public:
  virtual ~AutomationSession() = default;
  // Every edit control below the window, in tree order; none for an element that could not be
  // fetched (it keeps its place in the order).
  virtual std::expected<std::vector<std::optional<EditControl>>, EditSearchError> edit_controls(
      std::uint64_t window) = 0;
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

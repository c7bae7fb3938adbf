// The desktop's side of the tray: on a private session bus, a small StatusNotifierWatcher that
// takes the items that register, and a host that reads an item's menu (dbusmenu) and chooses an
// entry as a panel does when the user clicks it. Every bus call is bounded. Any thread.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmurscope::e2e {

using namespace std::chrono_literals;

// A registered item: the bus name that registered it and its object path.
struct TrayItem {
  std::string bus_name;
  std::string path;
};

class TrayHost {
 public:
  // Joins the bus at `address` and owns the watcher's name on it; the first `refusals`
  // registrations are answered with an error, as a watcher that is not ready yet answers.
  static std::expected<std::unique_ptr<TrayHost>, std::string> start(const std::string& address,
                                                                     int refusals = 0);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  std::vector<TrayItem> items() const;
  // The labels of the item's menu entries, top level only, mnemonic marks removed.
  std::expected<std::vector<std::string>, std::string> menu_labels(const TrayItem& item) const;
  // A text property of the item ("Title", "IconAccessibleDesc").
  std::expected<std::string, std::string> text_property(const TrayItem& item,
                                                        const std::string& name) const;
  // Sends the "clicked" event of the top-level entry labelled `label`.
  std::expected<void, std::string> choose(const TrayItem& item, const std::string& label) const;

  struct State;

 private:
  explicit TrayHost(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace murmurscope::e2e

/*
 * Keeps native listeners and page listeners in two lists that share one mutex and one id counter,
 * so an id never names two listeners. emit picks the matching entries of both lists under the
 * lock, runs the native ones after releasing it, and returns the page side for the caller to
 * deliver. Once clear has run, listen still hands out ids but stores nothing.
 */
#include "shell/core/app/event_bus.h"

#include <algorithm>

namespace murmurscope::shell {

bool is_valid_event_name(std::string_view name) {
  // std::all_of is true for an empty range, so the empty name has to be refused here.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

EventId EventBus::listen(std::string name, EventListener listener) {
  std::unique_lock lock(mutex_);
  EventId id = next_id_++;
  // After the application's end the listener (which may hold the application) is dropped.
  if (closed_) {
    // Releasing the mutex first means the listener is destroyed with it free, so a destructor that
    // calls the bus does not deadlock. The id returned matches no entry, and unlisten answers
    // false for it.
    lock.unlock();
    return id;
  }
  native_.push_back({id, std::move(name), std::make_shared<EventListener>(std::move(listener))});
  return id;
}

EventId EventBus::listen_page(std::string webview_label, std::string name) {
  std::lock_guard lock(mutex_);
  EventId id = next_id_++;
  pages_.push_back({id, std::move(webview_label), std::move(name)});
  return id;
}

bool EventBus::unlisten(EventId id) {
  std::lock_guard lock(mutex_);
  auto native =
      std::find_if(native_.begin(), native_.end(), [&](const auto& l) { return l.id == id; });
  if (native != native_.end()) {
    native_.erase(native);
    return true;
  }
  auto page = std::find_if(pages_.begin(), pages_.end(), [&](const auto& l) { return l.id == id; });
  if (page == pages_.end()) return false;
  pages_.erase(page);
  return true;
}

bool EventBus::unlisten_page(std::string_view webview_label, EventId id) {
  std::lock_guard lock(mutex_);
  // Both the id and the label must match, so one webview cannot remove another's listener, nor a
  // native one.
  auto page = std::find_if(pages_.begin(), pages_.end(),
                           [&](const auto& l) { return l.id == id && l.webview == webview_label; });
  if (page == pages_.end()) return false;
  pages_.erase(page);
  return true;
}

void EventBus::forget_webview(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(pages_, [&](const auto& l) { return l.webview == webview_label; });
}

bool EventBus::has_page_listener(std::string_view webview_label, std::string_view name) {
  std::lock_guard lock(mutex_);
  return std::any_of(pages_.begin(), pages_.end(),
                     [&](const auto& l) { return l.webview == webview_label && l.name == name; });
}

void EventBus::clear() {
  // Declared outside the locked block so that the swapped-out listeners are destroyed after the
  // mutex is released.
  std::vector<NativeListener> native;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    native.swap(native_);
    pages_.clear();
  }
}

std::vector<std::pair<std::string, PageEvent>> EventBus::emit(
    std::string_view name, const std::string& payload, std::optional<std::string_view> target) {
  std::vector<std::pair<EventId, std::shared_ptr<EventListener>>> natives;
  std::vector<std::pair<std::string, PageEvent>> deliveries;
  {
    std::lock_guard lock(mutex_);
    for (const auto& listener : native_) {
      // Copying the shared_ptr keeps a listener alive through its own call even if it unlistens
      // itself meanwhile. `target` plays no part for native listeners.
      if (listener.name == name) natives.emplace_back(listener.id, listener.listener);
    }
    for (const auto& listener : pages_) {
      if (listener.name != name) continue;
      if (target && listener.webview != *target) continue;
      // One delivery per webview: listeners 4 and 6 of "main" and 5 of "side" give main [4, 6] and
      // side [5].
      auto slot = std::find_if(deliveries.begin(), deliveries.end(),
                               [&](const auto& d) { return d.first == listener.webview; });
      if (slot == deliveries.end()) {
        deliveries.emplace_back(listener.webview, PageEvent{std::string(name), payload, {}});
        slot = std::prev(deliveries.end());
      }
      slot->second.listener_ids.push_back(listener.id);
    }
  }
  for (const auto& [id, listener] : natives) {
    {
      // A listener removed by an earlier one in this same emit is not called.
      std::lock_guard lock(mutex_);
      if (std::none_of(native_.begin(), native_.end(), [&](const auto& l) { return l.id == id; })) {
        continue;
      }
    }
    (*listener)(Event{std::string(name), payload, id});
  }
  return deliveries;
}

}  // namespace murmurscope::shell

// Records the application events that native listeners see, in order, from any thread; a test can
// wait (bounded) for one to arrive. The listeners hold the record, not the recorder, so an event
// that arrives while the recorder goes is harmless.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/app/app_handle.h"

namespace murmurscope::test_support {

class EventRecorder {
 public:
  using Record = std::pair<std::string, std::string>;  // name, payload

  EventRecorder(const shell::AppHandle& app, std::initializer_list<std::string_view> names)
      : state_(std::make_shared<State>()) {
    for (auto name : names) {
      (void)app.listen(name, [state = state_](const shell::Event& event) {
        std::lock_guard lock(state->mutex);
        state->events.emplace_back(event.name, event.payload);
        state->arrived.notify_all();
      });
    }
  }

  std::vector<Record> events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }
  std::size_t count(std::string_view name) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(
        std::count_if(state_->events.begin(), state_->events.end(),
                      [&](const Record& record) { return record.first == name; }));
  }
  bool saw(std::string_view name) const { return count(name) > 0; }
  void clear() {
    std::lock_guard lock(state_->mutex);
    state_->events.clear();
  }
  // True once `name` was seen at least `times` times; false when `bound` passes first.
  bool wait_for(std::string_view name, std::chrono::milliseconds bound, std::size_t times = 1) {
    std::unique_lock lock(state_->mutex);
    return state_->arrived.wait_for(lock, bound, [&] {
      return static_cast<std::size_t>(std::count_if(
                 state_->events.begin(), state_->events.end(),
                 [&](const Record& record) { return record.first == name; })) >= times;
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Record> events;
  };
  std::shared_ptr<State> state_;
};

}  // namespace murmurscope::test_support

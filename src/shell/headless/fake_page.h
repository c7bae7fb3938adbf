// A page in a headless webview: it loads addresses (getting the bridge only for the shell's own
// pages), invokes commands with the secret its bridge was given, and records the events and
// replies it receives. Use it on the thread that drives the headless loop.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app/page_message.h"

namespace murmurscope::shell::headless {

class HeadlessBackend;

class FakePage {
 public:
  FakePage(HeadlessBackend& backend, std::string window_label, std::string url);

  const std::string& label() const { return window_label_; }
  const std::string& url() const { return url_; }
  const std::optional<std::string>& secret() const { return secret_; }
  const std::vector<std::string>& scripts() const { return scripts_; }

  // A new document: the shell is asked for a bridge (a fresh secret for its own pages, none
  // elsewhere).
  void navigate(std::string url);
  // In-page navigation: the address changes, the document (and its secret) stays.
  void push_state(std::string url);
  // Loads a page of another origin, which gets no bridge.
  void go_remote(std::string url = "https://remote.example/");
  // Sends calls with this secret from now on (empty: none).
  void set_secret(std::string secret) { secret_ = std::move(secret); }

  // Sends a call through the main loop; the future is fulfilled when the reply arrives.
  std::future<Reply> invoke(std::string command, InvokePayload payload = nlohmann::json::object());
  // invoke(), then drives the loop until the reply is there (at most `bound`).
  std::optional<Reply> call(std::string command, InvokePayload payload = nlohmann::json::object(),
                            std::chrono::milliseconds bound = std::chrono::milliseconds(5000));
  // Subscribes to an event through "plugin:event|listen"; the listener id, or nothing.
  std::optional<std::uint32_t> listen(std::string_view event);

  // Every reply received, in arrival order, and how many came for each call (by call order).
  const std::vector<Reply>& replies() const { return record_->replies; }
  const std::vector<int>& answers_per_call() const { return record_->answers; }
  const std::vector<PageEvent>& events() const { return events_; }
  std::vector<PageEvent> events_named(std::string_view name) const;

  // Headless webview use.
  void receive(const PageEvent& event) { events_.push_back(event); }

 private:
  HeadlessBackend& backend_;
  std::string window_label_;
  std::string url_;
  std::optional<std::string> secret_;
  std::vector<std::string> scripts_;
  // Shared with pending replies, which may arrive after the page is gone.
  struct Record {
    std::vector<Reply> replies;
    std::vector<int> answers;
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
  std::vector<PageEvent> events_;
};

}  // namespace murmurscope::shell::headless

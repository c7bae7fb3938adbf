/*
 * Plays the page's side of the bridge without a browser. Loading an address asks the host for a
 * secret and scripts. invoke() posts a message with that secret to the loop, and the host's reply
 * fills a shared record and a future. call() and listen() build on it by running the loop on the
 * calling thread.
 */
#include "shell/headless/fake_page.h"

#include "shell/headless/headless_backend.h"

namespace murmurscope::shell::headless {

FakePage::FakePage(HeadlessBackend& backend, std::string window_label, std::string url)
    : backend_(backend), window_label_(std::move(window_label)), url_(std::move(url)) {}

void FakePage::navigate(std::string url) {
  url_ = std::move(url);
  // The old document's secret, scripts and events go before the host is asked, so a page refused a
  // bridge keeps none of them. The record of calls and replies stays.
  secret_.reset();
  scripts_.clear();
  events_.clear();
  if (auto* host = backend_.host()) {
    if (auto bridge = host->on_page_load(window_label_, url_)) {
      secret_ = std::move(bridge->secret);
      scripts_ = std::move(bridge->scripts);
    }
  }
}

void FakePage::push_state(std::string url) { url_ = std::move(url); }

void FakePage::go_remote(std::string url) { navigate(std::move(url)); }

std::future<Reply> FakePage::invoke(std::string command, InvokePayload payload) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  // The call's place in answers; later calls only append, so it stays right for a late reply.
  std::size_t index = record_->answers.size();
  record_->answers.push_back(0);
  PageMessage message;
  message.window_label = window_label_;
  message.webview_label = window_label_;
  message.page_url = url_;
  message.secret = secret_.value_or("");
  message.command = std::move(command);
  message.payload = std::move(payload);
  message.reply = [record = record_, promise, index](const Reply& reply) {
    record->replies.push_back(reply);
    // Only the first reply fulfils the promise, since a second set_value would throw; a repeat
    // still shows, as a count of 2.
    if (++record->answers[index] == 1) promise->set_value(reply);
  };
  HeadlessBackend* backend = &backend_;
  backend_.post([backend, message = std::move(message)]() mutable {
    if (backend->host()) backend->host()->on_page_message(std::move(message));
  });
  return future;
}

std::optional<Reply> FakePage::call(std::string command, InvokePayload payload,
                                    std::chrono::milliseconds bound) {
  auto future = invoke(std::move(command), std::move(payload));
  // The zero wait only asks whether the reply is there; blocking here would stop the loop that has
  // to deliver it.
  bool ready = backend_.run_until(
      [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, bound);
  if (!ready) return std::nullopt;
  return future.get();
}

std::optional<std::uint32_t> FakePage::listen(std::string_view event) {
  auto reply = call("plugin:event|listen", nlohmann::json{{"event", event}, {"handler", 1}});
  if (!reply || !reply->ok) return std::nullopt;
  return nlohmann::json::parse(reply->json).get<std::uint32_t>();
}

std::vector<PageEvent> FakePage::events_named(std::string_view name) const {
  std::vector<PageEvent> found;
  for (const auto& event : events_) {
    if (event.name == name) found.push_back(event);
  }
  return found;
}

}  // namespace murmurscope::shell::headless

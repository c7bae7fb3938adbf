#include "error_reporting/client.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "error_reporting/error_reporting.h"
#include "receiver.h"

namespace murmurscope::error_reporting {
namespace {

using namespace std::chrono_literals;
using test_support::Receiver;

ExceptionValue exception_of(std::string type, std::string value) {
  ExceptionValue exception;
  exception.type = std::move(type);
  exception.value = std::move(value);
  return exception;
}

std::shared_ptr<Client> client_for(const Receiver& receiver, ClientOptions options = {}) {
  auto dsn = parse_dsn(receiver.dsn());
  EXPECT_TRUE(dsn);
  return Client::create(*dsn, std::move(options), Receiver::transport());
}

Event error_event(std::string message) {
  Event event;
  event.level = Level::Error;
  event.message = std::move(message);
  event.logger = "Murmurscope::api";
  return event;
}

TEST(ErrorReportingClient, SendsAnEventWithItsFixedOptionsContextsAndStack) {
  Receiver receiver;
  auto client = client_for(receiver);
  ASSERT_TRUE(client);
  client->add_breadcrumb(
      {std::chrono::system_clock::now(), Level::Info, "Murmurscope::utils", "started"});
  auto id = client->capture_event(error_event("Failed to upload transcript"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(client->flush(10s));
  EXPECT_EQ(client->sent_count(), 1u);

  auto events = receiver.events();
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0];
  EXPECT_EQ(event["event_id"], *id);
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["release"], "2.3.6");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["logger"], "Murmurscope::api");
  EXPECT_EQ(event["message"]["formatted"], "Failed to upload transcript");
  EXPECT_EQ(event["breadcrumbs"]["values"][0]["message"], "started");
  EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
  EXPECT_TRUE(event["contexts"].contains("runtime"));
  EXPECT_TRUE(event["contexts"].contains("device"));
  EXPECT_FALSE(event["debug_meta"]["images"].empty());
  EXPECT_FALSE(event["threads"]["values"][0]["stacktrace"]["frames"].empty())
      << "a message event carries the stack too";
  EXPECT_FALSE(event.contains("user"));
  EXPECT_FALSE(event.contains("server_name"));

  auto request = receiver.server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, test_support::kEnvelopePath);
}

TEST(ErrorReportingClient, KeepsOnlyTheLastHundredBreadcrumbs) {
  Receiver receiver;
  auto client = client_for(receiver);
  ASSERT_TRUE(client);
  for (int i = 0; i < 150; ++i) {
    client->add_breadcrumb(
        {std::chrono::system_clock::now(), Level::Info, "t", "crumb " + std::to_string(i)});
  }
  ASSERT_TRUE(client->capture_event(error_event("after the crumbs")));
  ASSERT_TRUE(client->flush(10s));
  auto events = receiver.events();
  ASSERT_EQ(events.size(), 1u);
  auto crumbs = events[0]["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs.front()["message"], "crumb 50");
  EXPECT_EQ(crumbs.back()["message"], "crumb 149");
}

TEST(ErrorReportingClient, FilterDecidesWhatLeavesTheMachine) {
  Receiver receiver;
  auto client = client_for(receiver);
  ASSERT_TRUE(client);
  Event info;
  info.level = Level::Info;
  info.message = "just information";
  EXPECT_FALSE(client->capture_event(info));

  Event silent;
  silent.level = Level::Warning;
  silent.message = "No system audio was heard";
  silent.tags = {{"warning", "system_audio_silent"}};
  EXPECT_TRUE(client->capture_event(silent));
  ASSERT_TRUE(client->flush(10s));
  auto events = receiver.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "warning");
  EXPECT_EQ(events[0]["tags"]["warning"], "system_audio_silent");
}

TEST(ErrorReportingClient, ScrubsTokensFromBreadcrumbsAndEvents) {
  Receiver receiver;
  auto client = client_for(receiver);
  ASSERT_TRUE(client);
  client->add_breadcrumb({std::chrono::system_clock::now(), Level::Info, "Murmurscope::api",
                          "sending Authorization: Bearer sk-live-abcdef123456"});
  client->add_breadcrumb({std::chrono::system_clock::now(), Level::Warning,
                          "Murmurscope::auth_manager",
                          "deep link murmurscope://auth/token?token=deep-link-secret&x=1"});
  Event event = error_event("refresh failed for https://svc/api/v1/refresh?token=query-secret");
  event.exceptions.push_back(exception_of("std::runtime_error", "401 for Bearer exception-secret"));
  event.tags = {{"url", "https://svc/cb?access_token=tag-secret"}};
  ASSERT_TRUE(client->capture_event(event));
  ASSERT_TRUE(client->flush(10s));

  auto requests = receiver.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  for (const char* secret : {"sk-live-abcdef123456", "deep-link-secret", "query-secret",
                             "exception-secret", "tag-secret"}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
  }
  auto events = receiver.events();
  EXPECT_EQ(events[0]["breadcrumbs"]["values"][0]["message"],
            "sending Authorization: Bearer [Filtered]");
  EXPECT_EQ(events[0]["breadcrumbs"]["values"][1]["message"],
            "deep link murmurscope://auth/token?token=[Filtered]&x=1");
  EXPECT_EQ(events[0]["message"]["formatted"],
            "refresh failed for https://svc/api/v1/refresh?token=[Filtered]");
}

TEST(ErrorReportingClient, ClosedClientSendsNothingMore) {
  Receiver receiver;
  auto client = client_for(receiver);
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->close(2s));
  EXPECT_TRUE(client->is_closed());
  EXPECT_FALSE(client->capture_event(error_event("too late")));
  EXPECT_EQ(receiver.server.request_count(), 0u);
}

TEST(ErrorReporting, EmptyDsnDisablesAndMalformedDsnIsAnError) {
  auto disabled = init_error_reporting("");
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->enabled());
  EXPECT_EQ(current_client(), nullptr);

  auto malformed = init_error_reporting("https://not-a-key@host/1");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, DsnError::Kind::InvalidPublicKey);
  EXPECT_EQ(current_client(), nullptr);

  // With nothing bound, the flush returns at once.
  auto start = std::chrono::steady_clock::now();
  flush_error_reporting();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST(ErrorReporting, FlushIsBoundedByTwoSecondsWhenTheServiceNeverAnswers) {
  Receiver receiver(Receiver::Answer::Never);
  auto guard =
      init_error_reporting(receiver.dsn(), {.client = {}, .transport = Receiver::transport()});
  ASSERT_TRUE(guard);
  ASSERT_TRUE(guard->enabled());
  ASSERT_TRUE(current_client()->capture_event(error_event("nobody listens")));
  ASSERT_TRUE(receiver.server.wait_for_requests(1, 10s)) << "the request reached the service";

  auto start = std::chrono::steady_clock::now();
  flush_error_reporting();
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 1900ms);
  EXPECT_LT(elapsed, 3s);
  EXPECT_TRUE(current_client()->is_closed());
  EXPECT_FALSE(current_client()->capture_event(error_event("after the flush")));
}

TEST(ErrorReporting, FatalStopIsReportedBeforeTheCallerEndsTheProcess) {
  Receiver receiver;
  auto guard =
      init_error_reporting(receiver.dsn(), {.client = {}, .transport = Receiver::transport()});
  ASSERT_TRUE(guard);
  report_fatal("Failed to load tray icon: No such file or directory");
  auto events = receiver.events();  // already sent: report_fatal waits for it
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "fatal");
  EXPECT_EQ(events[0]["exception"]["values"][0]["value"],
            "Failed to load tray icon: No such file or directory");
}

TEST(ErrorReporting, GuardClosesAndUnbindsTheClient) {
  Receiver receiver;
  {
    auto guard =
        init_error_reporting(receiver.dsn(), {.client = {}, .transport = Receiver::transport()});
    ASSERT_TRUE(guard);
    ASSERT_NE(current_client(), nullptr);
    ASSERT_TRUE(current_client()->capture_event(error_event("before the end")));
  }
  EXPECT_EQ(current_client(), nullptr);
  EXPECT_EQ(receiver.events().size(), 1u) << "queued events are sent before the guard lets go";
}

}  // namespace
}  // namespace murmurscope::error_reporting

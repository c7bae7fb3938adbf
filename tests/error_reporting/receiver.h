// A local HTTPS stand-in for the error-reporting service (the scripted test server with the
// test CA) and helpers that read the envelopes it received.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "error_reporting/event_transport.h"
#include "support/http_server/test_http_server.h"
#include "support/test_tls/test_tls.h"

namespace murmurscope::error_reporting {}
namespace murmurscope::test_support {
using namespace murmurscope::error_reporting;

inline constexpr const char* kPublicKey = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kEnvelopePath = "/api/42/envelope/";

struct Receiver {
  enum class Answer { Ok, Never };

  explicit Receiver(Answer answer = Answer::Ok)
      : server(test_support::TestHttpServer::Options{test_support::TestHttpServer::Scheme::Https}) {
    test_support::ScriptedResponse response =
        test_support::ScriptedResponse::json(200, R"({"id":"1"})");
    response.never_answer = answer == Answer::Never;
    server.route("POST", kEnvelopePath, response);
  }

  std::string dsn() const {
    return "https://" + std::string(kPublicKey) + "@localhost:" + std::to_string(server.port()) +
           "/42";
  }
  static std::string ca_file() { return test_support::test_certificates().ca_file.string(); }
  static std::shared_ptr<EventTransport> transport() { return make_http_transport(ca_file()); }

  // The events of every envelope received so far.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    for (const auto& request : server.requests()) {
      std::istringstream in(request.body);
      std::string header, item, payload;
      std::getline(in, header);
      std::getline(in, item);
      std::getline(in, payload);
      auto item_json = nlohmann::json::parse(item);
      EXPECT_EQ(item_json["type"], "event");
      EXPECT_EQ(item_json["length"], payload.size());
      EXPECT_EQ(nlohmann::json::parse(header)["event_id"],
                nlohmann::json::parse(payload)["event_id"]);
      out.push_back(nlohmann::json::parse(payload));
    }
    return out;
  }

  test_support::TestHttpServer server;
};

}  // namespace murmurscope::test_support

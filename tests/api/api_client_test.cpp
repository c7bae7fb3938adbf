/*
 * Checks the refresh and logout calls of ApiClient against a local HTTPS server with scripted
 * answers, and the URL joining, body decoding and error texts without a server. A typical test
 * routes an answer for a path, drives the client's coroutine to its end with run(), and compares
 * the result or the requests the server recorded. Options are changed before client() is called,
 * since the client is built from them at that point. Several tests also hold the rule that a token
 * does not turn up in an error text.
 */
#include "api/api_client.h"

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_server/test_http_server.h"
#include "support/test_tls/test_tls.h"

namespace murmurscope::api {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Spawns the coroutine on the runtime and blocks the test thread until its result is there.
// ADD_FAILURE does not leave the function, and without a result there is no T to return, so a task
// that hangs for 20 seconds ends the whole program.
template <typename T>
T run(runtime::Runtime& runtime, runtime::Task<T> task) {
  auto future = runtime.spawn_future(std::move(task));
  if (future.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "task did not finish";
    std::abort();
  }
  return future.get();
}

class ApiClientTest : public ::testing::Test {
 protected:
  // Makes the client accept the server's certificate; UntrustedCertificateIsATransportError shows
  // what happens without it. The members are already constructed when this body runs.
  ApiClientTest() { options_.ca_file = test_support::test_certificates().ca_file.string(); }
  // Each call makes a new client from options_ as they stand, so a test sets its time limits or CA
  // file first.
  std::shared_ptr<ApiClient> client() {
    return std::make_shared<ApiClient>(server_.url("/api/v1/"), options_);
  }
  runtime::Runtime runtime_{2, 1, "test-runtime"};
  TestHttpServer server_{{.scheme = TestHttpServer::Scheme::Https}};
  ApiClientOptions options_;
};

TEST(ApiUrl, JoinsWithExactlyOneSlash) {
  // Three bases and three paths make nine pairs with one expected result: however many slashes
  // meet at the joint, one remains.
  for (const char* base : {"https://h/api/v1/", "https://h/api/v1", "https://h/api/v1//"}) {
    for (const char* path : {"logout", "/logout", "//logout"}) {
      EXPECT_EQ(api_url(base, path), "https://h/api/v1/logout") << base << " + " << path;
    }
  }
}

TEST_F(ApiClientTest, RefreshMapsEveryAnswer) {
  struct Case {
    int status;
    std::string body;
    std::expected<std::string, AuthError> expected;
  };
  auto failed = [](std::string text) {
    return std::unexpected(AuthError::refresh_failed(std::move(text)));
  };
  const std::string decode = "Failed to deserialize refresh token response: ";
  const Case cases[] = {
      {200, R"({"auth_token":"  fresh  "})", "fresh"},
      {200, R"({"auth_token":"fresh","user":{"id":1}})", "fresh"},
      {200, R"(["fresh"])", "fresh"},
      {200, "{\"auth_token\":\"fresh\"}  \n", "fresh"},
      {201, R"({"auth_token":"x"})", "x"},
      {200, R"({"auth_token":" \u00a0\u3000 "})", failed("Server returned an empty auth_token")},
      {200, R"({"auth_token":""})", failed("Server returned an empty auth_token")},
      {200, R"({"auth_token":"fr esh"})",
       failed("Server returned an auth_token that is not a bearer token")},
      {200, R"({"auth_token":"fresh\r\nX: 1"})",
       failed("Server returned an auth_token that is not a bearer token")},
      {401, R"({"auth_token":"ignored"})", std::unexpected(AuthError::unauthorized())},
      {403, "", failed("Failed to refresh token with status: 403 Forbidden")},
      {500, "", failed("Failed to refresh token with status: 500 Internal Server Error")},
      {503, "", failed("Failed to refresh token with status: 503 Service Unavailable")},
      {599, "", failed("Failed to refresh token with status: 599 <unknown status code>")},
  };
  auto api = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " / " + std::to_string(c.status));
    // One client serves all the cases; only the routed answer changes between them.
    server_.route("POST", "/api/v1/user/refresh_token", ScriptedResponse::json(c.status, c.body));
    EXPECT_EQ(run(runtime_, api->refresh("old")), c.expected);
  }

  // A token that could never be sent is refused before anything leaves, as the service would.
  const std::size_t before = server_.requests().size();
  // Line breaks, an inner space, a non-ASCII letter and padding with nothing before it do not fit
  // the bearer token syntax. The caller gets the same error as for a 401, and the unchanged
  // request count shows that the decision was made locally.
  for (const char* token : {"old\r\nX-Injected: 1", "o ld", "caf\xC3\xA9", "=="}) {
    EXPECT_EQ(run(runtime_, api->refresh(token)), std::unexpected(AuthError::unauthorized()));
  }
  EXPECT_EQ(server_.requests().size(), before);

  // Bodies that do not decode: the text starts with the fixed prefix.
  for (const char* body : {"", "{}", R"({"auth_token":null})", R"({"auth_token":1})",
                           R"({"auth_token":"a","auth_token":"b"})", R"({"auth_token":"t"} x)",
                           R"(["t","u"])", "[]", R"([1])", R"("t")", "not json"}) {
    // The list includes a repeated key, text after a complete object and an array of two tokens,
    // so a body is refused even where a token could be picked out of it.
    SCOPED_TRACE(body);
    server_.route("POST", "/api/v1/user/refresh_token", ScriptedResponse::json(200, body));
    auto result = run(runtime_, api->refresh("old"));
    // Has to stop the test on failure: calling error() on a result that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, AuthError::Kind::RefreshTokenError);
    EXPECT_THAT(result.error().text, StartsWith(decode));
  }

  // An answer cut short still holds the new token: the error names where and what went
  // wrong, never the bytes it read.
  for (const char* body : {R"({"auth_token":"s3cr3t-t0ken)", R"({"auth_token":"s3cr3t-t0ken",)",
                           R"({"auth_token":"s3cr3t-t0ken" "x")"}) {
    SCOPED_TRACE(body);
    server_.route("POST", "/api/v1/user/refresh_token", ScriptedResponse::json(200, body));
    auto result = run(runtime_, api->refresh("old"));
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().text, StartsWith(decode));
    EXPECT_THAT(result.error().text, HasSubstr("parse error"));
    EXPECT_THAT(result.error().text, ::testing::Not(HasSubstr("s3cr3t")));
    // debug() is checked as well because the refresher's log line for a failed refresh uses that
    // form.
    EXPECT_THAT(result.error().debug(), ::testing::Not(HasSubstr("s3cr3t")));
  }
}

TEST_F(ApiClientTest, EveryCallSendsTheDefaultHeadersAndNoBody) {
  server_.route("POST", "/api/v1/user/refresh_token",
                ScriptedResponse::json(200, R"({"auth_token":"n"})"));
  server_.route("POST", "/api/v1/logout", ScriptedResponse{.status = 204});
  auto api = client();
  ASSERT_TRUE(run(runtime_, api->refresh("tok-1")).has_value());
  ASSERT_TRUE(run(runtime_, api->logout("tok-2")).has_value());
  auto requests = server_.requests();
  // Stops the test here if a request is absent, as the indexes below would otherwise read past the
  // end.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/user/refresh_token");
  EXPECT_EQ(requests[1].target, "/api/v1/logout");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("X-Client-Name"), "windows");
    // The options of this fixture set only the CA file, and no version header is sent then.
    EXPECT_EQ(request.header("X-Client-Version"), std::nullopt);
  }
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-2");
}

TEST_F(ApiClientTest, LogoutAcceptsAnySuccessAndReportsOtherStatuses) {
  auto api = client();
  struct Case {
    int status;
    std::expected<void, AuthError> expected;
  };
  const Case cases[] = {
      {204, {}},
      {200, {}},
      {401,
       std::unexpected(AuthError::logout_failed("Logout failed with status 401 Unauthorized"))},
      {500, std::unexpected(
                AuthError::logout_failed("Logout failed with status 500 Internal Server Error"))},
  };
  for (const auto& c : cases) {
    // The body is not JSON, so a success shows that the status alone decides. A 401 is an ordinary
    // logout failure here, unlike in refresh, where it becomes unauthorized().
    server_.route("POST", "/api/v1/logout",
                  ScriptedResponse{.status = c.status, .body = "not read"});
    EXPECT_EQ(run(runtime_, api->logout("t")), c.expected) << c.status;
  }
}

TEST_F(ApiClientTest, SilentServerEndsEachCallAtItsOwnLimit) {
  server_.route("POST", "/api/v1/user/refresh_token", ScriptedResponse{.never_answer = true});
  server_.route("POST", "/api/v1/logout", ScriptedResponse{.never_answer = true});
  // The limits are far enough apart for the elapsed time to tell which one applied: logout has to
  // end before 550 ms, and refresh must not end earlier than that.
  options_.total_timeout = 600ms;
  options_.logout_timeout = 150ms;
  auto api = client();

  auto started = std::chrono::steady_clock::now();
  auto logout = run(runtime_, api->logout("secret-token"));
  auto logout_elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(logout.has_value());
  EXPECT_EQ(logout.error().kind, AuthError::Kind::LogoutError);
  EXPECT_THAT(logout.error().text, HasSubstr("timed out"));
  EXPECT_LT(logout_elapsed, 550ms);

  started = std::chrono::steady_clock::now();
  auto refresh = run(runtime_, api->refresh("secret-token"));
  auto refresh_elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(refresh.has_value());
  EXPECT_EQ(refresh.error().kind, AuthError::Kind::RefreshTokenError);
  EXPECT_THAT(refresh.error().text, HasSubstr("timed out"));
  EXPECT_THAT(refresh.error().debug(), ::testing::Not(HasSubstr("secret-token")));
  // The bound lies 50 ms under the total limit to allow for timing differences, yet well above the
  // 150 ms of logout, so a refresh cut off at the wrong limit would fail here.
  EXPECT_GE(refresh_elapsed, 550ms);
}

TEST_F(ApiClientTest, UnreachableServiceIsATransportError) {
  // The address is taken while the server runs; stopping it afterwards leaves a well-formed URL at
  // which nothing answers.
  std::string base = server_.url("/api/v1/");
  server_.stop();
  auto api = std::make_shared<ApiClient>(base, options_);
  auto refresh = run(runtime_, api->refresh("t"));
  ASSERT_FALSE(refresh.has_value());
  EXPECT_EQ(refresh.error().kind, AuthError::Kind::RefreshTokenError);
  // Only some text is required, because its wording depends on how the connection failed.
  EXPECT_FALSE(refresh.error().text.empty());
}

TEST_F(ApiClientTest, UntrustedCertificateIsATransportError) {
  options_.ca_file.reset();  // the system store does not know the test CA
  auto refresh = run(runtime_, client()->refresh("t"));
  ASSERT_FALSE(refresh.has_value());
  EXPECT_EQ(refresh.error().kind, AuthError::Kind::RefreshTokenError);
  // The TLS handshake fails before any HTTP request is sent, so the server has none to count and
  // the token has not left the client.
  EXPECT_EQ(server_.request_count(), 0u);
}

// A refresh answer carries the session token: no error repeats it, whatever the fault.
TEST(RefreshBody, NoErrorQuotesTheAnswersToken) {
  // The answers fail in different ways: cut off, a control character or an invalid UTF-8 byte
  // inside the string, a wrong type, a wrong key, or more than one token. Each contains the token
  // text, so an error that quoted its input would be caught.
  for (const char* answer : {
           R"({"auth_token":"s3cret-t0ken)",
           R"({"auth_token":"s3cret-t0ken" "x"})",
           "{\"auth_token\":\"s3cret-t0ken\x01\"}",
           "{\"auth_token\":\"s3cret-t0ken\xff\"}",
           R"({"auth_token":["s3cret-t0ken"]})",
           R"({"token":"s3cret-t0ken"})",
           R"(["s3cret-t0ken","s3cret-t0ken"])",
           R"([["s3cret-t0ken"]])",
           R"("s3cret-t0ken")",
           R"({"auth_token":"s3cret-t0ken","auth_token":"s3cret-t0ken"})",
       }) {
    // Calls the decoder directly, which allows bytes that need not pass through a scripted server
    // answer.
    auto decoded = decode_refresh_body(answer);
    ASSERT_FALSE(decoded) << answer;
    EXPECT_THAT(decoded.error(), Not(HasSubstr("s3cret"))) << answer;
  }
}

TEST(AuthError, DisplayAndDebugForms) {
  // display() passes the text through unchanged, while debug() quotes and escapes it, so a text
  // with a line break stays on one line. unauthorized() carries no text, and only its display form
  // mentions 401.
  EXPECT_EQ(AuthError::refresh_failed("a \"b\"\n").display(), "RefreshTokenError: a \"b\"\n");
  EXPECT_EQ(AuthError::refresh_failed("a \"b\"\n").debug(),
            "RefreshTokenError(\"a \\\"b\\\"\\n\")");
  EXPECT_EQ(AuthError::unauthorized().display(), "Unauthorized 401");
  EXPECT_EQ(AuthError::unauthorized().debug(), "Unauthorized");
  EXPECT_EQ(AuthError::logout_failed("x").display(), "LogoutError: x");
  EXPECT_EQ(AuthError::logout_failed("x").debug(), "LogoutError(\"x\")");
}

}  // namespace
}  // namespace murmurscope::api

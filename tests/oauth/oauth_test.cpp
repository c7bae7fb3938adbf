/*
 * Runs the sign-in flow from start to end with the test playing the browser. start() launches the
 * flow and waits for the fake opener to hand over the authorization URL, which also tells the test
 * the redirect URI and port of the callback server. browse() sends requests to that server,
 * finish() collects the command's JSON result, and the recording emitter holds the events meant
 * for the frontend. The flow runs on the runtime, so the URL, the result and the events reach the
 * test thread through futures or under a mutex. The last tests work directly on the callback
 * handler and the server.
 */
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/http_client/http_client.h"
#include "net/url/form.h"
#include "net/url/url_split.h"
#include "oauth/commands.h"
#include "oauth/server.h"

namespace murmurscope::oauth {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using tcp = boost::asio::ip::tcp;

const char* const kSite = "https://site.example";

class RecordingEmitter final : public api::EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    // The text returns to the tests behind the flow's own prefix, "Failed to emit code to
    // frontend: ".
    if (fail) return std::unexpected(std::string("EmitFailed(\"no window\")"));
    events.emplace_back(std::string(event), payload);
    return {};
  }
  // Returns a copy made under the lock, so the caller can go through it while the flow may still
  // emit.
  std::vector<std::pair<std::string, nlohmann::json>> all() {
    std::lock_guard lock(mutex_);
    return events;
  }
  // Written by tests without the lock, so set it before the flow starts.
  bool fail = false;

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

// Records the URL the flow opens; the test then plays the browser.
class FakeOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    if (fail) return std::unexpected(std::string("no browser"));
    // A promise takes one value, and a second call would throw. An opener therefore serves a
    // single flow, and start() makes a new one each time.
    opened.set_value(std::string(url));
    return {};
  }
  bool fail = false;
  std::promise<std::string> opened;
};

// Returns the first value with this name, already decoded, so a redirect URI comes back as a plain
// address; a missing name gives an empty string. The URL must be one that split_url accepts,
// because the result is used without a check.
std::string query_value(const std::string& url, const std::string& key) {
  auto parts = net::split_url(url);
  for (auto& [name, value] : net::parse_form(parts->query.value_or(""))) {
    if (name == key) return value;
  }
  return {};
}

class OAuthFlowTest : public ::testing::Test {
 protected:
  // The result becomes ready when the command ends. The other fields are read from the opened URL
  // and stay empty, with port 0, if the browser was never opened.
  struct Flow {
    std::future<nlohmann::ordered_json> result;
    std::string url;
    std::string redirect_uri;
    std::uint16_t port = 0;
  };

  // Returns once the flow has opened its URL and is waiting for the callback. The flow gets the
  // emitter that the fixture holds at this moment, so a test that replaces it or makes it fail
  // must do so first.
  Flow start(GoogleSignInRequest request = {"client-1", "openid email", true, "nonce-1"},
             std::uint16_t preferred_port = 0, std::chrono::milliseconds wait = 10s) {
    GoogleOAuthConfig config{.authorize_endpoint = "https://accounts.example/o/oauth2/v2/auth",
                             .site_url = kSite,
                             .preferred_port = preferred_port,
                             .callback_wait = wait,
                             .idle_timeout = 2s};
    Flow flow;
    opener_ = std::make_shared<FakeOpener>();
    auto opened = opener_->opened.get_future();
    flow.result =
        runtime_.spawn_future(start_google_oauth(runtime_, config, opener_, emitter_, request));
    if (opened.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "browser never opened";
      return flow;
    }
    flow.url = opened.get();
    flow.redirect_uri = query_value(flow.url, "redirect_uri");
    flow.port = static_cast<std::uint16_t>(
        std::stoi(net::split_url(flow.redirect_uri)->port.value_or("0")));
    return flow;
  }

  // The browser arriving at the callback server.
  net::HttpResult browse(const Flow& flow, const std::string& path_and_query,
                         net::HttpMethod method = net::HttpMethod::Get) {
    // The request runs on the runtime, so blocking the test thread here leaves both the client and
    // the callback server free to work.
    auto future = runtime_.spawn_future(browser_->request(
        {.method = method,
         .url = "http://127.0.0.1:" + std::to_string(flow.port) + path_and_query}));
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }

  // Takes the value out of the future, so call it once for a flow.
  nlohmann::ordered_json finish(Flow& flow) {
    EXPECT_EQ(flow.result.wait_for(10s), std::future_status::ready);
    return flow.result.get();
  }

  // Makes a real connection and drops it at once, so a running server sees one more silent client
  // for each call.
  static bool listening(std::uint16_t port) {
    boost::asio::io_context io;
    tcp::socket probe(io);
    boost::system::error_code error;
    probe.connect({boost::asio::ip::address_v4::loopback(), port}, error);
    return !error;
  }

  runtime::Runtime runtime_{2, 1, "test-runtime"};
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
  std::shared_ptr<FakeOpener> opener_;
  std::shared_ptr<net::HttpClient> browser_ = *net::make_http_client({});
};

TEST(AuthorizationUrl, KeepsTheOrderAndTheFormEncoding) {
  GoogleSignInRequest request{"id-1.apps", "openid email profile", false, "st\xC3\xA9/+"};
  auto url = build_authorization_url("https://accounts.example/o/oauth2/v2/auth", request,
                                     "http://127.0.0.1:51789/callback");
  ASSERT_TRUE(url.has_value());
  // The whole string is compared, so the order of the parameters counts too. Spaces become "+",
  // and the two bytes of the accented letter each get their own escape.
  EXPECT_EQ(
      *url,
      "https://accounts.example/o/oauth2/v2/auth?response_type=code&client_id=id-1.apps"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A51789%2Fcallback&scope=openid+email+profile"
      "&access_type=offline&prompt=consent&state=st%C3%A9%2F%2B&include_granted_scopes=false");
  request.include_granted_scopes = true;
  // The endpoint already has a query, so the parameters must follow with "&" and not with a second
  // "?".
  EXPECT_THAT(*build_authorization_url("https://a.example/auth?hd=x", request, "r"),
              HasSubstr("/auth?hd=x&response_type=code&"));
  EXPECT_THAT(*build_authorization_url("https://a.example/auth", request, "r"),
              ::testing::EndsWith("&include_granted_scopes=true"));
  EXPECT_FALSE(build_authorization_url("not a url", request, "r").has_value());
}

TEST(GoogleSignInRequestReader, TakesAnObjectOrAnArrayWithStrictTypes) {
  using nlohmann::json;
  // Unknown keys such as "extra" are ignored.
  auto object = read_google_sign_in_request(json{{"client_id", "c"},
                                                 {"scope", "s"},
                                                 {"include_granted_scopes", true},
                                                 {"state", "x"},
                                                 {"extra", 1}});
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->client_id, "c");
  EXPECT_TRUE(object->include_granted_scopes);
  // In an array the position gives the meaning: client id, scope, the flag, state.
  auto array = read_google_sign_in_request(json::array({"c", "s", false, "x"}));
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->state, "x");
  // The flag has no default, so leaving it out is an error. In the next case the text "true" is
  // not accepted as a boolean either.
  EXPECT_FALSE(read_google_sign_in_request(json{{"client_id", "c"}, {"scope", "s"}, {"state", "x"}})
                   .has_value());
  EXPECT_FALSE(read_google_sign_in_request(json{{"client_id", "c"},
                                                {"scope", "s"},
                                                {"include_granted_scopes", "true"},
                                                {"state", "x"}})
                   .has_value());
  EXPECT_FALSE(read_google_sign_in_request(json::array({"c", "s", false})).has_value());
  EXPECT_FALSE(read_google_sign_in_request(json("c")).has_value());
}

TEST_F(OAuthFlowTest, CallbackTable) {
  struct Case {
    const char* query;
    const char* page;
    std::optional<std::string> code;  // the emitted code; none: no event
    const char* error;                // the command's error; nullptr: success
  };
  // A code wins over an error in the same query, and of two codes the last one counts, decoded
  // from "b%2Bc" to "b+c". An error without a description gets "Unknown error", and a query with
  // neither is invalid. Each row carries the right state, so each one ends its flow.
  const Case cases[] = {
      {"?code=abc&state=nonce-1", "/auth/success", "abc", nullptr},
      {"?code=abc&error=denied&state=nonce-1", "/auth/success", "abc", nullptr},
      {"?code=a&code=b%2Bc&state=nonce-1", "/auth/success", "b+c", nullptr},
      {"?error=access_denied&state=nonce-1", "/auth/error", std::nullopt,
       "OAuth failed: access_denied: Unknown error"},
      {"?error=x&error_description=went+wrong&state=nonce-1", "/auth/error", std::nullopt,
       "OAuth failed: x: went wrong"},
      {"?state=nonce-1", "/auth/error", std::nullopt, "OAuth failed: Invalid callback parameters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // A new emitter for each row keeps the events of earlier rows out of the count; start() hands
    // it to the flow, so it has to be replaced first.
    emitter_ = std::make_shared<RecordingEmitter>();
    auto flow = start();
    auto page = browse(flow, std::string("/callback") + c.query);
    ASSERT_TRUE(page.has_value()) << page.error().debug();
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(page->body, HasSubstr("<!DOCTYPE html>"));
    EXPECT_THAT(page->body, HasSubstr("<title>Redirecting\u2026</title>"));
    EXPECT_THAT(page->body, HasSubstr(std::string("content=\"1; url=") + kSite + c.page + "\""));
    EXPECT_THAT(page->body, ::testing::Not(HasSubstr("<body")));
    auto result = finish(flow);
    auto events = emitter_->all();
    if (c.error) {
      // Comparing the dumped text also checks the order of the keys, with "success" before
      // "error".
      EXPECT_EQ(result.dump(),
                nlohmann::ordered_json({{"success", false}, {"error", c.error}}).dump());
      EXPECT_TRUE(events.empty());
    } else {
      EXPECT_EQ(result.dump(), R"({"success":true,"error":null})");
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].first, "message");
      // The event carries the redirect URI along with the code because OAuth requires the token
      // request to repeat the one used for authorization.
      EXPECT_EQ(
          events[0].second,
          (nlohmann::json{
              {"type", "google_oauth_code"},
              {"payload",
               {{"code", *c.code}, {"redirect_uri", flow.redirect_uri}, {"state", "nonce-1"}}}}));
    }
    EXPECT_EQ(flow.redirect_uri, "http://127.0.0.1:" + std::to_string(flow.port) + "/callback");
  }
}

TEST_F(OAuthFlowTest, OtherPathsAndMethodsAndForgedStatesLeaveTheWaitRunning) {
  auto flow = start();
  EXPECT_EQ(browse(flow, "/favicon.ico")->status, 404);
  // The code and the state are right, yet the method alone gets the request refused before it can
  // end the flow.
  EXPECT_EQ(browse(flow, "/callback?code=x&state=nonce-1", net::HttpMethod::Post)->status, 405);
  // A wrong state is answered with the error page, but nothing is passed on to the waiting flow.
  auto forged = browse(flow, "/callback?code=evil&state=other");
  ASSERT_TRUE(forged.has_value());
  EXPECT_THAT(forged->body, HasSubstr("/auth/error"));
  EXPECT_THAT(browse(flow, "/callback?code=evil")->body,
              HasSubstr("/auth/error"));  // no state at all
  // Still waiting after four requests, none of which may have ended the flow with an error or a
  // code.
  EXPECT_EQ(flow.result.wait_for(100ms), std::future_status::timeout);

  ASSERT_TRUE(browse(flow, "/callback?code=good&state=nonce-1").has_value());
  auto result = finish(flow);
  EXPECT_EQ(result["success"], true);
  auto events = emitter_->all();
  // A single event shows that the refused codes were not emitted earlier either.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["payload"]["code"], "good");
}

// Opens `count` silent connections to the port from a child process (its own descriptors) and
// holds them until the returned pipe is closed.
struct Flood {
  // Stays -1 when the pipes or the fork fail, and is set back to -1 when the child could not open
  // its connections; the test checks for a positive value.
  pid_t child = -1;
  // The write end of the pipe that keeps the child alive.
  int release = -1;

  // Works with two pipes: on "ready" the child reports that its connections are open, and on
  // "hold" it waits for the parent to let it go. The constructor returns only after that report,
  // so the flood is in place when the test goes on.
  Flood(std::uint16_t port, int count) {
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return;
    // The child has only this one thread, while locks held by the runtime's threads at this moment
    // stay locked in it. It therefore keeps to plain system calls and leaves by _exit, which skips
    // the parent's exit handlers and stream buffers.
    child = fork();
    if (child == 0) {
      close(ready[0]);
      // Needed for the child to end: with its own copy of the write end open, the read below would
      // not see the end of the pipe.
      close(hold[1]);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
          _exit(2);
      }
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(3);
      // Nothing is written to this pipe, so the read blocks until the parent closes its end and
      // then returns 0.
      while (read(hold[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    // With the parent's copy closed, a child that exits early shows as the end of the pipe in the
    // read below, not as an endless wait.
    close(ready[1]);
    close(hold[0]);
    release = hold[1];
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) child = -1;
    close(ready[0]);
  }
  ~Flood() {
    // This must come before waitpid: the child ends only when the pipe closes, so waiting first
    // would block for good.
    if (release >= 0) close(release);
    if (child > 0) waitpid(child, nullptr, 0);
  }
};

TEST_F(OAuthFlowTest, TheRightCallbackGetsThroughAFloodOfSilentConnections) {
  // Leave this process fewer descriptors than the flood has connections, as on a desktop
  // whose limit is the usual 1024.
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  auto open_now = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                std::filesystem::directory_iterator{});
  rlimit lowered = original;
  // The margin is on top of what is open now: with 20 descriptors in use the limit becomes 420,
  // well below the 1500 connections of the flood.
  lowered.rlim_cur = static_cast<rlim_t>(open_now + 400);
  auto flow = start({"client-1", "openid email", true, "nonce-1"}, 0, 30s);
  Flood flood(flow.port, 1500);
  ASSERT_GT(flood.child, 0) << "the flood could not be opened";
  // Lowered only after the fork, because the child inherits the limit and needs 1500 descriptors
  // of its own.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  // The client and the server share this process's descriptors, so the request gets through only
  // if the silent connections do not use them all up.
  auto page = browse(flow, "/callback?code=through&state=nonce-1");
  // Restored before the next ASSERT, which returns on failure and would leave the low limit to
  // later tests.
  setrlimit(RLIMIT_NOFILE, &original);
  ASSERT_TRUE(page.has_value()) << page.error().debug();
  auto result = finish(flow);
  EXPECT_EQ(result["success"], true);
  auto events = emitter_->all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["payload"]["code"], "through");
}

TEST_F(OAuthFlowTest, EmptyRequestStateMatchesACallbackWithoutState) {
  // With an empty expected state, a callback that has no state parameter counts as a match, and
  // the event carries the empty string.
  auto flow = start({"c", "s", true, ""});
  ASSERT_TRUE(browse(flow, "/callback?code=abc").has_value());
  EXPECT_EQ(finish(flow)["success"], true);
  EXPECT_EQ(emitter_->all().at(0).second["payload"]["state"], "");
}

TEST_F(OAuthFlowTest, BusyPreferredPortFallsBackToAFreeOne) {
  boost::asio::io_context io;
  // A port this test holds is sure to stay busy; the product's own port may be held for a moment
  // by other test programs running at the same time.
  tcp::acceptor holder(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto busy = holder.local_endpoint().port();
  auto flow = start({"c", "s", true, "n"}, busy);
  EXPECT_NE(flow.port, busy);
  // The redirect URI must name the port really bound, not the 0 that asks for a free one.
  EXPECT_NE(flow.port, 0);
  ASSERT_TRUE(browse(flow, "/callback?code=abc&state=n").has_value());
  EXPECT_EQ(finish(flow)["success"], true);
}

TEST_F(OAuthFlowTest, TimeOutEndsTheFlowAndFreesThePort) {
  auto flow = start({"c", "s", true, "n"}, 0, 200ms);
  auto result = finish(flow);
  EXPECT_EQ(result.dump(),
            nlohmann::ordered_json({{"success", false},
                                    {"error",
                                     "Failed to receive OAuth callback: Timeout waiting "
                                     "for OAuth callback"}})
                .dump());
  // The result may be ready before the listener is closed, so the port is polled for up to 200
  // times 10 ms, about two seconds.
  for (int i = 0; i < 200 && listening(flow.port); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(listening(flow.port));
}

TEST_F(OAuthFlowTest, BrowserAndEmitFailuresEndTheFlow) {
  GoogleOAuthConfig config{.authorize_endpoint = "https://accounts.example/o/oauth2/v2/auth",
                           .site_url = kSite,
                           .preferred_port = 0,
                           .callback_wait = 10s};
  // The flow is started by hand here because start() would wait for a URL that this opener does
  // not hand over.
  auto opener = std::make_shared<FakeOpener>();
  opener->fail = true;
  auto future = runtime_.spawn_future(
      start_google_oauth(runtime_, config, opener, emitter_, {"c", "s", true, "n"}));
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get()["error"], "Failed to open browser: no browser");

  config.authorize_endpoint = "::not a url";
  // This opener works, so the error can only come from the endpoint, which has to be refused
  // before a browser is opened.
  opener = std::make_shared<FakeOpener>();
  future = runtime_.spawn_future(
      start_google_oauth(runtime_, config, opener, emitter_, {"c", "s", true, "n"}));
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_THAT(future.get()["error"].get<std::string>(),
              ::testing::StartsWith("Failed to parse OAuth URL: "));

  emitter_->fail = true;
  auto flow = start({"c", "s", true, "n"});
  // The browser still gets its page when the emit fails; the failure shows only in the command's
  // result.
  ASSERT_TRUE(browse(flow, "/callback?code=abc&state=n").has_value());
  EXPECT_EQ(finish(flow)["error"], "Failed to emit code to frontend: EmitFailed(\"no window\")");
}

TEST_F(OAuthFlowTest, SecondResultBeforeTheFirstIsTakenIsDropped) {
  // The channel holds one result and nobody is receiving, so the first callback fills it and the
  // second finds it full. The handler is called directly, without a server.
  ResultChannel channel(runtime_.executor(), 1);
  OAuthServerOptions options{.site_url = kSite, .expected_state = "n"};
  CallbackLogs logs;
  auto first = oauth_callback({{"code", "1"}, {"state", "n"}}, channel, options, logs);
  auto second = oauth_callback({{"code", "2"}, {"state", "n"}}, channel, options, logs);
  EXPECT_THAT(second.body, HasSubstr("/auth/success"));  // the page is sent regardless
  OAuthCallbackResult taken;
  // try_receive runs its handler at once when a result is waiting and returns false when there is
  // none, so the call after it proves that the second code was not stored.
  EXPECT_TRUE(channel.try_receive(
      [&](boost::system::error_code, OAuthCallbackResult result) { taken = result; }));
  EXPECT_EQ(taken.code, "1");
  EXPECT_FALSE(channel.try_receive([](boost::system::error_code, OAuthCallbackResult) {}));
}

TEST_F(OAuthFlowTest, ServerLifecycle) {
  auto created = OAuthServer::create(runtime_, {.preferred_port = 0, .site_url = kSite});
  ASSERT_TRUE(created.has_value());
  auto& server = **created;
  // Waiting before start() must fail by itself, and the error text tells it apart from a time-out
  // after the one second.
  auto not_started = runtime_.spawn_future(server.wait_for_callback(1s));
  ASSERT_EQ(not_started.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(not_started.get(), std::unexpected(std::string("Server not started")));

  ASSERT_TRUE(server.start().has_value());
  // A second start() is refused without disturbing the first, as the checks below show.
  EXPECT_EQ(server.start(), std::unexpected(std::string("Server is already running")));
  // running() may turn true only some time after start() returns, so it is polled for about a
  // second.
  for (int i = 0; i < 200 && !server.running(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(server.running());
  EXPECT_TRUE(listening(server.port()));
  server.stop();
  EXPECT_FALSE(server.running());
  // stop() clears running() before it returns, but the port may close a little later, hence the
  // second poll.
  for (int i = 0; i < 200 && listening(server.port()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(listening(server.port()));
}

}  // namespace
}  // namespace murmurscope::oauth

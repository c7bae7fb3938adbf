// A new user's first start: signed out, signed in by the link of a second launch, the five
// onboarding steps, and the search window that the launch opens with the recent meetings.
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/support/e2e_test.h"

namespace murmurscope::e2e {
namespace {

TEST_F(E2eTest, FirstStartSignsInByDeepLinkAndOnboardsIntoTheSearchWindow) {
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  // Every step reached the service with the session that the link began (refreshed at once).
  for (const auto& patch : requests("PATCH", "/api/v1/user"))
    EXPECT_EQ(patch.header("Authorization").value_or(""),
              "Bearer session-2");  // the refreshed session
  EXPECT_FALSE(requests("POST", "/api/v1/user/refresh_token").empty() &&
               requests("GET", "/api/v1/user").empty());

  // The search window lists the recent meeting that the search service knows.
  ASSERT_TRUE(element("search", ".search-results [role=\"option\"]", "Weekly planning", 60s));
  EXPECT_FALSE(requests("POST", "/multi_search").empty());
  EXPECT_EQ(requests("POST", "/multi_search")[0].header("Origin").value_or(""), "app://localhost");
  // The page links to the web application that the settings name.
  EXPECT_TRUE(element("search", "*", fmt::format("Go to localhost:{}", service_->port())));
  // The main window went on to its idle page, hidden behind the tray.
  EXPECT_TRUE(eventually("main leaves onboarding", [&] { return path_of("main") == "/"; }));
}

// What the fixture's last check rests on: a connection to an address no stand-in has is seen.
TEST(ConnectionRecorder, SeesAConnectionThatNoStandInTakes) {
  ASSERT_TRUE(isolation_error().empty()) << isolation_error();
  auto recorder = ConnectionRecorder::start();
  ASSERT_TRUE(recorder) << recorder.error();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(9);
  inet_pton(AF_INET, "127.0.0.2", &peer.sin_addr);
  (void)connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);  // refused: nobody listens
  close(fd);
  const Destination wanted{"tcp", "127.0.0.2", 9};
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = (*recorder)->destinations().contains(wanted);
    if (!seen) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace murmurscope::e2e

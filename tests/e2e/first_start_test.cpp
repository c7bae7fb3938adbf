// A new user's first start: signed out, signed in by the link of a second launch, the five
// onboarding steps, and the search window that the launch opens with the recent meetings.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/support/e2e_test.h"

namespace murmurscope::e2e {
namespace {

// The libraries of a GL driver that a process maps (Mesa's, with the LLVM it links), one a line.
std::string gl_driver_libraries(int pid) {
  std::ifstream maps(fmt::format("/proc/{}/maps", pid));
  std::string found, line;
  while (std::getline(maps, line)) {
    if ((line.find("_dri.so") != std::string::npos || line.find("libLLVM") != std::string::npos ||
         line.find("_mesa.so") != std::string::npos) &&
        found.find(line.substr(line.rfind(' ') + 1)) == std::string::npos)
      found += line.substr(line.rfind(' ') + 1) + "\n";
  }
  return found;
}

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
  // The pages draw on the processor, and the web process holds no GL driver for them.
  const auto web = web_processes_of(program_->pid());
  EXPECT_FALSE(web.empty());
  for (int pid : web) EXPECT_EQ(gl_driver_libraries(pid), "") << "web process " << pid;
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

// A new user who only uses the keyboard: Enter on each step's button, Tab to Continue where the
// step's own control took the focus; each step hands the focus on, so no click is needed.
TEST_F(E2eTest, OnboardingGoesThroughWithTheKeyboardOnly) {
  ASSERT_TRUE(launch_and_sign_in_by_link());
  const auto focused_is = [&](const std::string& selector, const std::string& text) {
    return eventually("the focus is on " + text,
                      [&] { return hook_->find("main", selector + ":focus", text).has_value(); });
  };
  ASSERT_TRUE(element("main", "[data-step-page=\"welcome\"]", std::nullopt, 60s));
  ASSERT_TRUE(focused_is(".onboarding-footer button", "Start setup"));
  input_->key("Return");
  ASSERT_TRUE(element("main", "[data-step-page=\"permissions\"]"));
  // Both granted by the private audio server; Continue takes the focus once it is enabled.
  ASSERT_TRUE(focused_is(".onboarding-footer button", "Continue"));
  input_->key("Return");
  ASSERT_TRUE(element("main", "[data-step-page=\"language\"]"));
  ASSERT_TRUE(focused_is("select", ""));
  input_->key("Tab");
  ASSERT_TRUE(focused_is(".onboarding-footer button", "Continue"));
  input_->key("Return");
  ASSERT_TRUE(element("main", "[data-step-page=\"referral\"]"));
  ASSERT_TRUE(focused_is("button.pill", "Friend or colleague"));
  input_->key("space");
  ASSERT_TRUE(eventually("the referral source reaches the service", [&] {
    return user()["facets"].value("referral_source", "") == "friend_colleague";
  }));
}

}  // namespace
}  // namespace murmurscope::e2e

// Signing in with Google as a user does: the program hands the sign-in to the browser, the user
// picks an account there (the browser has the focus), the browser comes back to the program's
// loopback address, and the search window then shows and stays shown.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/support/e2e_test.h"

namespace murmurscope::e2e {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(E2eTest, AfterAGoogleSignInTheSearchWindowShowsAndStaysShown) {
  // Signed in once and onboarded, the user signs out and comes back with Google.
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually(
      "the search window shows after onboarding", [&] { return hook_->visible("search"); }, 60s));
  ASSERT_TRUE(choose_in_tray("Sign Out"));
  ASSERT_TRUE(eventually("the search window goes", [&] { return !hook_->visible("search"); }));
  ASSERT_TRUE(click("main", "button", "Continue with Google", 90s));
  std::smatch found;
  std::string opened;
  ASSERT_TRUE(eventually("the browser is asked to open the sign-in", [&] {
    opened = read_file(opened_file_);
    return std::regex_search(opened, found,
                             std::regex(R"(redirect_uri=([^&\n]+)&.*state=([^&\n]+))"));
  })) << opened;
  std::string redirect = std::regex_replace(found[1].str(), std::regex("%3A"), ":");
  redirect = std::regex_replace(redirect, std::regex("%2F"), "/");
  const std::string state = found[2].str();
  own_ports_.insert(
      static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1))));

  // The user picks an account in the browser, which has the focus while it goes back to the
  // program.
  auto opened_browser = BrowserWindow::open(xvfb_->display());
  ASSERT_TRUE(opened_browser) << opened_browser.error();
  auto& browser = *opened_browser;
  ASSERT_TRUE(eventually("the browser shows", [&] { return browser->viewable(); }));
  auto [x, y] = browser->centre();
  input_->click(x, y);
  ASSERT_TRUE(eventually("the browser has the focus", [&] { return browser->active(); }));
  auto callback = Program::start(
      {"/usr/bin/curl", "-s", "-o", "/dev/null", redirect + "?code=code-1&state=" + state},
      environment(), log_);
  ASSERT_TRUE(callback) << callback.error();
  EXPECT_EQ((*callback)->wait_for_exit(30s), std::optional<int>(0));

  ASSERT_TRUE(eventually(
      "the search window shows", [&] { return hook_->visible("search"); }, 60s));
  ASSERT_TRUE(eventually("the search window takes the focus", [&] { return !browser->active(); }));
  // The browser goes on to the web site's page and brings itself forward: the user did not
  // leave the search window, which keeps its place and takes the focus back.
  browser->activate();
  ASSERT_TRUE(eventually("the search window sees the browser take the focus", [&] {
    return read_file(log_).find("lost the focus while a sign-in settled") != std::string::npos;
  }));
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(hook_->visible("search")) << "the search window hid after " << i * 100 << " ms";
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(browser->active());
}

}  // namespace
}  // namespace murmurscope::e2e

// The program as the desktops around it start it: the sign-in link of the web site through
// xdg-open on each of its paths (its generic one, GNOME's, KDE's), and a link that starts the
// program when no instance runs.
#include <map>
#include <ostream>
#include <string>

#include "e2e/support/e2e_test.h"

namespace murmurscope::e2e {
namespace {

constexpr const char* kSignInLink = "lumivex://auth/token?token=session-1";

struct DesktopSession {
  const char* name;
  // What the desktop's session sets; xdg-open picks its way of opening from these.
  std::map<std::string, std::string> variables;
};

void PrintTo(const DesktopSession& session, std::ostream* out) { *out << session.name; }

class SignInLinkTest : public E2eTest, public ::testing::WithParamInterface<DesktopSession> {};

TEST_P(SignInLinkTest, TheWebSitesLinkThroughXdgOpenSignsIn) {
  program_ = launch();
  ASSERT_TRUE(program_);
  ASSERT_TRUE(element("main", "button", "Continue with Google", 90s));

  // The browser hands the link to xdg-open, which finds the program's own handler entry.
  auto variables = environment();
  for (const auto& [name, value] : GetParam().variables) variables[name] = value;
  auto opener = Program::start({"/usr/bin/xdg-open", kSignInLink}, variables, log_);
  ASSERT_TRUE(opener) << opener.error();
  EXPECT_EQ((*opener)->wait_for_exit(60s), 0) << "xdg-open failed";

  ASSERT_TRUE(element("main", "[data-step-page=\"welcome\"]", std::nullopt, 60s));
  EXPECT_FALSE(requests("GET", "/api/v1/user").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SignInLinkTest,
    ::testing::Values(DesktopSession{"Generic", {}},
                      DesktopSession{"Gnome", {{"XDG_CURRENT_DESKTOP", "GNOME"}}},
                      DesktopSession{
                          "Kde", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"KDE_SESSION_VERSION", "5"}}}),
    [](const ::testing::TestParamInfo<DesktopSession>& desktop) { return desktop.param.name; });

TEST_F(E2eTest, ALinkThatStartsTheProgramSignsIn) {
  // No instance runs (the user chose "Quit"): the browser starts the handler with the link.
  program_ = launch({kSignInLink});
  ASSERT_TRUE(program_);
  ASSERT_TRUE(element("main", "[data-step-page=\"welcome\"]", std::nullopt, 90s));
  EXPECT_TRUE(program_->running()) << "the program that the link started is the running instance";
}

}  // namespace
}  // namespace murmurscope::e2e

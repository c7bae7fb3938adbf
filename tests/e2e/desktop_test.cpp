// The program as the desktops around it start and show it: the sign-in link of the web site
// through xdg-open on each of its paths (its generic one, GNOME's, KDE's), a link that starts the
// program when no instance runs, and what a desktop reads of its windows and its tray item.
#include <filesystem>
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

TEST_F(E2eTest, WindowsAndTrayItemCarryTheProductsNameAndIcon) {
  // An earlier version's web cache in the data folder.
  const auto earlier_cache = folder_->path() / "data/com.murmurscope.lumivex/webview-cache";
  std::filesystem::create_directories(earlier_cache / "WebKitCache");
  program_ = launch();
  ASSERT_TRUE(program_);
  ASSERT_TRUE(element("main", "button", "Continue with Google", 90s));

  // The window a task bar shows: the product's icon, and the class the launcher names.
  std::vector<ClientWindow> windows;
  ASSERT_TRUE(eventually("the main window is shown with its icon", [&] {
    windows = client_windows(xvfb_->display(), program_->pid());
    for (const auto& window : windows)
      if (window.viewable && window.title == "Murmurscope" && !window.icon_sizes.empty())
        return true;
    return false;
  }));
  for (const auto& window : windows) {
    EXPECT_EQ(window.instance, "murmurscope") << window.title;
    EXPECT_EQ(window.window_class, "Murmurscope") << window.title;
    if (window.viewable) {
      EXPECT_EQ(window.icon_sizes, (std::vector<std::pair<long, long>>{{32, 32}})) << window.title;
    }
  }

  // The panel names the tray item by its title, and a screen reader reads its description.
  ASSERT_TRUE(eventually("the tray item registers", [&] { return !tray_->items().empty(); }));
  const auto item = tray_->items().front();
  EXPECT_EQ(tray_->text_property(item, "Title").value_or("?"), "Murmurscope");
  EXPECT_EQ(tray_->text_property(item, "IconAccessibleDesc").value_or("?"), "Murmurscope");

  // The web engine keeps its cache among the user's caches; the earlier one is gone.
  EXPECT_TRUE(std::filesystem::is_directory(folder_->path() / "cache/com.murmurscope.lumivex"));
  EXPECT_FALSE(std::filesystem::exists(earlier_cache));
}

}  // namespace
}  // namespace murmurscope::e2e

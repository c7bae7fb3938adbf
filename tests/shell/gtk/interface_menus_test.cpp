// The tray menu that the real interface builds in WebKitGTK, read from the GTK menu the tray
// icon shows: a signed-in user gets the items of the tray menu, an administrator also the
// development submenu. The maker's service is answered inside the page.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/app/plugin.h"
#include "shell/core/builtin/builtin_plugins.h"
#include "shell/gtk/gtk_test_app.h"
#include "shell/gtk/gtk_tray.h"

namespace murmurscope::shell::gtk {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::gtk;
namespace {

// A user who went through onboarding on this machine, and the service's answer for them.
class SignedInServicePlugin : public Plugin {
 public:
  explicit SignedInServicePlugin(bool admin) : admin_(admin) {}
  std::string_view name() const override { return "signed-in-service"; }
  std::string page_script() const override {
    return std::string(R"js((function () {
      localStorage.setItem("hasAudioPermissions.v2", "true");
      var user = { id: "user-1", email: "ada@example.test", language: "en-US", needs_onboarding: false,
                   has_synced_calendar: false, admin: )js") +
           (admin_ ? "true" : "false") + R"js( };
      window.fetch = function (input) {
        var url = String(input && input.url ? input.url : input);
        var found = /\/api\/v1\/user$/.test(url);
        return Promise.resolve(new Response(found ? JSON.stringify(user) : "{}",
          { status: found ? 200 : 404, headers: { "Content-Type": "application/json" } }));
      };
    })();)js";
  }

 private:
  bool admin_;
};

bool signed_in_commands(Invoke& invoke) {
  if (invoke.command == "auth_get_state") {
    invoke.resolver.resolve(nlohmann::json{{"status", "authenticated"}});
    return true;
  }
  if (invoke.command == "auth_get_header") {
    invoke.resolver.resolve(nlohmann::json{{"Authorization", "Bearer T-1"}});
    return true;
  }
  if (invoke.command == "get_monitor_bounds_from_window_bounds") {
    invoke.resolver.resolve(nlohmann::json::array({0, 0, 1920, 1080}));
    return true;
  }
  if (invoke.command == "convert_search_window_to_panel") {
    invoke.resolver.resolve(nullptr);
    return true;
  }
  return false;
}

std::vector<std::string> labels(GtkMenu* menu) {
  std::vector<std::string> texts;
  if (menu == nullptr) return texts;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    auto* widget = static_cast<GtkWidget*>(child->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      texts.emplace_back("---");
    } else if (GTK_IS_MENU_ITEM(widget)) {
      const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
      texts.emplace_back(text != nullptr ? text : "");
    }
  }
  g_list_free(children);
  return texts;
}

std::vector<std::string> tray_menu_of_signed_in_user(bool admin) {
  TestAppOptions options;
  options.invoke_handler = &signed_in_commands;
  options.extend = [admin](Builder& builder) {
    builtin::register_builtin_plugins(builder);
    builder.plugin(std::make_unique<SignedInServicePlugin>(admin));
  };
  auto app = TestApp::start(std::move(options));
  EXPECT_TRUE(app) << app.error();
  if (!app) return {};
  auto tray =
      (*app)->handle().create_tray({"murmurscope-tray-icon", std::nullopt, std::nullopt, {}});
  EXPECT_TRUE(tray) << tray.error().display();
  auto window = (*app)->open_window("main", false);
  EXPECT_TRUE(window) << window.error();
  auto gtk_tray = (*app)->backend().tray("murmurscope-tray-icon");
  EXPECT_TRUE(gtk_tray);
  if (!window || !gtk_tray) return {};
  std::vector<std::string> shown;
  // The menu is built once the user record is in (its last item is "Quit"); the application
  // menu's About joins it when the page sets that menu, which may come first or last.
  pump_until(
      [&] {
        shown = labels(gtk_tray->gtk_menu());
        return !shown.empty() && shown.back() == "Quit" &&
               std::ranges::find(shown, "About Murmurscope") != shown.end();
      },
      60s);
  return shown;
}

TEST(InterfaceMenus, ASignedInUserGetsTheTrayMenu) {
  auto shown = tray_menu_of_signed_in_user(false);
  EXPECT_EQ(shown,
            (std::vector<std::string>{"Open Murmurscope", "About Murmurscope", "---", "Preferences",
                                      "---", "Version 2.3.6", "Install Update", "---",
                                      "Murmurscope Help", "Sign Out", "---", "Quit"}));
}

TEST(InterfaceMenus, AnAdministratorAlsoGetsTheDevelopmentMenu) {
  auto shown = tray_menu_of_signed_in_user(true);
  EXPECT_EQ(shown, (std::vector<std::string>{"Open Murmurscope", "About Murmurscope", "---",
                                             "Preferences", "---", "Version 2.3.6",
                                             "Install Update", "---", "Murmurscope Help",
                                             "Sign Out", "---", "Development", "---", "Quit"}));
}

}  // namespace
}  // namespace murmurscope::test_support

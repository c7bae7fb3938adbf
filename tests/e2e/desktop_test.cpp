// The program as the desktops around it start and show it: the sign-in link of the web site
// through xdg-open on each of its paths (its generic one, GNOME's, KDE's), a link that starts the
// program when no instance runs, what a desktop reads of its windows and its tray item, a desktop
// without a tray host, one whose watcher is slow to take the item, a desktop whose keyring keeps
// the session's key, and a Wayland session (weston with Xwayland).
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gio/gio.h>

#include "e2e/support/e2e_test.h"

namespace murmurscope::e2e {
namespace {

constexpr const char* kSignInLink = "lumivex://auth/token?token=session-1";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The NAME=value entries of a process's environment.
std::vector<std::string> environment_of(int pid) {
  std::ifstream file(fmt::format("/proc/{}/environ", pid));
  std::vector<std::string> entries;
  for (std::string entry; std::getline(file, entry, '\0');) entries.push_back(entry);
  return entries;
}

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

// A desktop whose panel shows no StatusNotifier items (GNOME Shell without its extension).
class NoTrayHostTest : public E2eTest {
 protected:
  NoTrayHostTest() { with_tray_host_ = false; }
};

TEST_F(NoTrayHostTest, ASecondLaunchShowsTheSearchWindowAndTheLogSaysOnceThatThereIsNoTrayHost) {
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  // The user puts the search window away: nothing of the program is on the screen now.
  ASSERT_TRUE(click("search", "input", std::nullopt, 60s));
  // A key goes where the focus is: it must have come to the window and the field clicked.
  ASSERT_TRUE(element("search", "input:focus"));
  ASSERT_TRUE(eventually("the search window has the keyboard", [&] {
    auto search = hook_->window("search");
    return search && search->value("keys", false);
  }));
  input_->key("Escape");
  ASSERT_TRUE(eventually("the search window hides", [&] { return !hook_->visible("search"); }));

  // Started again from its launcher (Exec=murmurscope %u, no link): what a tray click shows.
  auto again = launch();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->wait_for_exit(30s).has_value()) << "the second launch did not end";
  EXPECT_TRUE(element("search", "input", std::nullopt, 30s)) << "the search window is not shown";

  ASSERT_TRUE(eventually("the log says that there is no tray host",
                         [&] { return count_of(read_file(log_), "No tray host") > 0; }));
  EXPECT_EQ(count_of(read_file(log_), "No tray host"), 1u);
}

// A watcher that is not ready for the item's first registration.
class SlowTrayHostTest : public E2eTest {
 protected:
  SlowTrayHostTest() { tray_refusals_ = 1; }
};

TEST_F(SlowTrayHostTest, TheTrayIconRegistersAgainAndItsMenuWorks) {
  program_ = launch();
  ASSERT_TRUE(program_);
  ASSERT_TRUE(element("main", "button", "Continue with Google", 90s));
  ASSERT_TRUE(eventually(
      "the tray icon registers again", [&] { return !tray_->items().empty(); }, 60s));
  EXPECT_EQ(count_of(read_file(log_), "registering it again (1 of 3)"), 1u);
  EXPECT_EQ(count_of(read_file(log_), "No tray host"), 0u);
  // The new item is the whole icon: its menu answers, with the program's own first entry.
  const auto labels = tray_->menu_labels(tray_->items().front());
  ASSERT_TRUE(labels) << labels.error();
  EXPECT_NE(std::find(labels->begin(), labels->end(), "Open Murmurscope"), labels->end());
}

// A desktop with a keyring: GNOME Keyring on the session bus, its login collection unlocked as a
// log-in unlocks it.
class KeyringDesktopTest : public E2eTest {
 protected:
  void start_keyring() {
    const auto password = folder_->path() / "keyring-password";
    std::ofstream(password) << "murmur";
    auto keyring = Program::start(
        {"/bin/sh", "-c",
         "exec /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
         password.string()},
        {{"PATH", "/usr/bin:/bin"},
         {"HOME", (folder_->path() / "home").string()},
         {"XDG_RUNTIME_DIR", (folder_->path() / "runtime").string()},
         {"DBUS_SESSION_BUS_ADDRESS", session_->session_bus()}},
        folder_->path() / "keyring.log");
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_ = std::move(*keyring);
    ASSERT_TRUE(eventually("the keyring answers", [&] {
      return call_keyring("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"))
                 .value_or("") == "(true,)";
    }));
  }

  // The program ends as at a log-out and starts again once its web processes are gone too.
  void restart() {
    const auto old_processes = process_tree(program_->pid());
    ASSERT_EQ(::kill(program_->pid(), SIGTERM), 0);
    ASSERT_EQ(program_->wait_for_exit(30s), std::optional<int>(0));
    ASSERT_TRUE(eventually("the web processes of the last run end", [&] {
      return std::none_of(old_processes.begin(), old_processes.end(), [](pid_t pid) {
        return std::filesystem::exists(fmt::format("/proc/{}", pid));
      });
    }));
    // The test hook listens only on a socket it makes anew.
    std::filesystem::remove(folder_->path() / "hook" / "hook.sock");
    program_ = launch();
    ASSERT_TRUE(program_);
  }

  // A restart uses the saved session again (its token refreshed, onboarding goes on) with no key
  // file beside it.
  void restart_and_expect_the_session_back() {
    restart();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually(
        "the restored token is refreshed", [&] { return refreshed_with_saved_token(); }, 90s));
    EXPECT_TRUE(element("main", "[data-step-page=\"welcome\"]", std::nullopt, 90s));
    EXPECT_FALSE(std::filesystem::exists(config() / "session.key"));
  }

  // Whether the service was asked to refresh the token the sign-in's refresh gave (session-2),
  // which only a restored session sends.
  bool refreshed_with_saved_token() const {
    for (const auto& request : requests("POST", "/api/v1/user/refresh_token"))
      if (request.header("Authorization") == "Bearer session-2") return true;
    return false;
  }

  // The items of the keyring under the program's name, as GVariant text.
  std::optional<std::string> program_items() const {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "application", "com.murmurscope.lumivex");
    return call_keyring("org.freedesktop.secrets", "/org/freedesktop/secrets",
                        "org.freedesktop.Secret.Service", "SearchItems",
                        g_variant_new("(a{ss})", &attributes));
  }

  std::filesystem::path config() const {
    return folder_->path() / "config/com.murmurscope.lumivex";
  }

  void TearDown() override {
    keyring_.reset();
    E2eTest::TearDown();
  }

  // A call on the session bus over a connection of the test's own; the answer as GVariant text.
  std::optional<std::string> call_keyring(const char* name, const char* path, const char* interface,
                                          const char* method, GVariant* arguments) const {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        session_->session_bus().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) {
      g_variant_unref(g_variant_ref_sink(arguments));
      return std::nullopt;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, name, path, interface, method, arguments, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    std::optional<std::string> text;
    if (reply) {
      gchar* printed = g_variant_print(reply, FALSE);
      text = printed;
      g_free(printed);
      g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return text;
  }

  std::unique_ptr<Program> keyring_;
};

TEST_F(KeyringDesktopTest, TheSessionKeyGoesToTheKeyringAndARestartRestoresTheSession) {
  start_keyring();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(launch_and_sign_in_by_link());
  ASSERT_TRUE(element("main", "[data-step-page=\"welcome\"]", std::nullopt, 60s));
  ASSERT_TRUE(eventually("the token is saved", [&] {
    return read_file(config() / "session.json").find("\"token\"") != std::string::npos;
  }));
  // The key is in the keyring, under the program's name; nothing beside the token.
  EXPECT_FALSE(std::filesystem::exists(config() / "session.key"));
  const auto found = program_items();
  ASSERT_TRUE(found.has_value());
  EXPECT_NE(found->find("/org/freedesktop/secrets/collection/login/"), std::string::npos) << *found;
  EXPECT_EQ(count_of(read_file(log_), "kept in the desktop's Secret Service"), 1u);

  EXPECT_FALSE(refreshed_with_saved_token());
  restart_and_expect_the_session_back();
}

// An earlier version kept the key in a file; the first start with the keyring moves it there.
TEST_F(KeyringDesktopTest, AnEarlierKeyFileMovesIntoTheKeyringAndTheSessionStays) {
  // No keyring yet: the sign-in keeps its key in a file.
  ASSERT_TRUE(launch_and_sign_in_by_link());
  ASSERT_TRUE(element("main", "[data-step-page=\"welcome\"]", std::nullopt, 60s));
  ASSERT_TRUE(eventually("the key file is written",
                         [&] { return std::filesystem::exists(config() / "session.key"); }));

  EXPECT_FALSE(refreshed_with_saved_token());
  start_keyring();
  if (HasFatalFailure()) return;
  restart_and_expect_the_session_back();
  if (HasFatalFailure()) return;
  const auto found = program_items();
  ASSERT_TRUE(found.has_value());
  EXPECT_NE(found->find("/org/freedesktop/secrets/collection/login/"), std::string::npos) << *found;
  EXPECT_EQ(count_of(read_file(log_), "moved from the key file"), 1u);
}

// A Wayland session: weston (headless) with Xwayland, GDK_BACKEND=wayland in the environment as
// sway and Hyprland set it.
class WaylandSessionTest : public E2eTest {
 protected:
  void start_weston(bool xwayland) {
    const auto log = folder_->path() / "weston.log";
    std::vector<std::string> command = {"/usr/bin/weston", "--backend=headless-backend.so",
                                        "--socket=murmurscope-wayland", "--idle-time=0",
                                        "--log=" + log.string()};
    if (xwayland) command.push_back("--xwayland");
    auto weston = Program::start(command,
                                 {{"PATH", "/usr/bin:/bin"},
                                  {"HOME", (folder_->path() / "home").string()},
                                  {"XDG_RUNTIME_DIR", (folder_->path() / "runtime").string()}},
                                 folder_->path() / "weston.out");
    ASSERT_TRUE(weston) << weston.error();
    weston_ = std::move(*weston);
    ASSERT_TRUE(eventually("weston listens", [&] {
      return std::filesystem::exists(folder_->path() / "runtime/murmurscope-wayland");
    })) << read_file(log);
    extra_environment_["WAYLAND_DISPLAY"] = "murmurscope-wayland";
    extra_environment_["XDG_SESSION_TYPE"] = "wayland";
    extra_environment_["GDK_BACKEND"] = "wayland";
    if (!xwayland) {
      unset_environment_.insert("DISPLAY");
      return;
    }
    // Weston starts Xwayland when the first X client connects to the display it names.
    const std::regex listening("xserver listening on display (:[0-9]+)");
    std::smatch match;
    std::string text;
    ASSERT_TRUE(eventually("weston names its X display", [&] {
      text = read_file(log);
      return std::regex_search(text, match, listening);
    })) << text;
    extra_environment_["DISPLAY"] = match[1].str();
  }

  void TearDown() override {
    E2eTest::TearDown();
    weston_.reset();
  }

  std::unique_ptr<Program> weston_;
};

TEST_F(WaylandSessionTest, ThePagesShowThroughXwaylandWhateverGdkBackendSays) {
  start_weston(true);
  if (HasFatalFailure()) return;
  program_ = launch();
  ASSERT_TRUE(program_);
  ASSERT_TRUE(element("main", "button", "Continue with Google", 90s)) << read_file(log_);
  // The web processes do not see the Wayland seat; programs the pages open do (the browser).
  const auto web = web_processes_of(program_->pid());
  ASSERT_FALSE(web.empty());
  for (int pid : web) {
    for (const auto& entry : environment_of(pid)) {
      EXPECT_FALSE(entry.starts_with("WAYLAND_DISPLAY=")) << "web process " << pid;
      if (entry.starts_with("GDK_BACKEND=")) {
        EXPECT_EQ(entry, "GDK_BACKEND=x11");
      }
    }
  }
}

TEST_F(WaylandSessionTest, WithoutXwaylandOneLineSaysWhatIsMissing) {
  start_weston(false);
  if (HasFatalFailure()) return;
  auto program = launch();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->wait_for_exit(30s), 1);
  // All it says, after the launch's own line in the log.
  const std::string text = read_file(log_);
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "Murmurscope needs an X11 display; on Wayland it runs through Xwayland, which is not "
            "running.\n");
}

}  // namespace
}  // namespace murmurscope::e2e

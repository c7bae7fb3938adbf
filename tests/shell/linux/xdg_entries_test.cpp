// The deep-link handler entry, the autostart entry and the opener, against GIO itself in
// temporary XDG folders. GLib reads the XDG variables once per process, so they are set before
// any test runs.
#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/own_environment.h"
#include "shell/linux/desktop_entry.h"
#include "shell/linux/gio_opener.h"
#include "shell/linux/xdg_autostart.h"
#include "shell/linux/xdg_deep_link_registrar.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::shell::linux {
namespace {

using namespace std::chrono_literals;

std::optional<test_support::TempFolder>& folder() {
  static std::optional<test_support::TempFolder> made;
  return made;
}
const std::filesystem::path& root() { return folder()->path(); }

class XdgFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    folder().emplace("murmurscope-xdg");
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root() / "system").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root() / "system-config").c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "", 1);
  }
  void TearDown() override { folder().reset(); }
};

const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new XdgFolders);

class XdgTest : public ::testing::Test {
 protected:
  // The data and config folders stay: GIO watches the ones it has read, and a folder made anew
  // under the same name is one it no longer sees. Each test writes entries of its own names.
  void SetUp() override {
    for (const char* sub : {"bin", "out"}) {
      std::error_code ignored;
      std::filesystem::remove_all(root() / sub, ignored);
      std::filesystem::create_directories(root() / sub);
    }
  }

  // A program that writes its own path and arguments, one per line, into `out/<name>`.
  std::filesystem::path recorder(const std::string& file_name, const std::string& name) {
    auto path = root() / "bin" / file_name;
    std::ofstream script(path);
    script << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" << (root() / "out" / name).string()
           << ".tmp\"\n"
           << "mv \"" << (root() / "out" / name).string() << ".tmp\" \""
           << (root() / "out" / name).string() << "\"\n";
    script.close();
    chmod(path.c_str(), 0755);
    return path;
  }

  std::optional<std::vector<std::string>> recorded(const std::string& name,
                                                   std::chrono::milliseconds timeout = 10s) {
    auto path = root() / "out" / name;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(path)) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      // GIO reaps the programs it starts from the main context.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(20ms);
    }
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // A hidden entry that GIO takes as the default program for `type`.
  void default_program_for(const std::string& type, const std::filesystem::path& program) {
    auto id = fmt::format("recorder-{}.desktop", std::hash<std::string>{}(type));
    ASSERT_TRUE(write_desktop_entry(root() / "data" / "applications" / id,
                                    {{"Type", "Application"},
                                     {"Name", "Recorder"},
                                     {"Exec", quote_exec_argument(program.string()) + " %u"},
                                     {"NoDisplay", "true"},
                                     {"MimeType", type + ";"}}));
    // GIO hears of a new file in a folder it has read before a moment later.
    GDesktopAppInfo* info = nullptr;
    for (int tries = 0; tries < 100 && (info = g_desktop_app_info_new(id.c_str())) == nullptr;
         ++tries) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), nullptr));
    g_object_unref(info);
  }
};

TEST(DesktopEntry, QuotesExecArgumentsAsTheDesktopEntryRulesAsk) {
  struct Case {
    const char* argument;
    const char* quoted;
  };
  const Case cases[] = {
      // Plain paths stay bare: xdg-open's generic path would take quotes as part of the name.
      {"/usr/bin/murmurscope", "/usr/bin/murmurscope"},
      {"/opt/murmur-scope_2.3.6/bin/+x=y,z@h:1", "/opt/murmur-scope_2.3.6/bin/+x=y,z@h:1"},
      {"/100%/x", "/100%%/x"},
      {"", R"("")"},
      {"/opt/My Apps/murmurscope", R"("/opt/My Apps/murmurscope")"},
      {"/a\tb", "\"/a\tb\""},
      {"/a\nb", "\"/a\nb\""},
      {R"(/a"b)", R"("/a\"b")"},
      {"/a'b", R"("/a'b")"},
      {"/a`b$c", R"("/a\`b\$c")"},
      {R"(/a\b)", R"("/a\\b")"},
      {"/100% sure/x", R"("/100%% sure/x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.argument), c.quoted) << c.argument;
  // Every other reserved character alone makes a quoted argument.
  for (char reserved : std::string_view("><~|&;*?#()")) {
    const std::string argument = std::string("/a") + reserved + "b";
    EXPECT_EQ(quote_exec_argument(argument), "\"" + argument + "\"") << argument;
  }
}

TEST_F(XdgTest, DeepLinkRegistrationMakesThisProgramTheHandlerOfBothSchemes) {
  // A path that needs every kind of quoting, so GIO must read back exactly what was written.
  // (No "%": GIO checks that the program exists before it expands "%%", so it refuses such paths.)
  auto program = recorder(R"(odd "name" $HOME `x` back\slash)", "deep-link");
  XdgDeepLinkRegistrar registrar({"com.murmurscope.lumivex", "Murmurscope", program});
  std::vector<std::string> schemes = {"murmurscope", "lumivex"};
  auto registered = registrar.register_schemes(schemes);
  ASSERT_TRUE(registered) << registered.error();

  auto path = registrar.desktop_file_path();
  EXPECT_EQ(path, root() / "data" / "applications" / "com.murmurscope.lumivex-handler.desktop");
  EXPECT_EQ(read_desktop_entry_key(path, "NoDisplay").value(), "true");
  EXPECT_EQ(read_desktop_entry_key(path, "MimeType").value(),
            "x-scheme-handler/murmurscope;x-scheme-handler/lumivex;");

  for (const auto& scheme : schemes) {
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    ASSERT_NE(handler, nullptr) << scheme;
    EXPECT_STREQ(g_app_info_get_id(handler), "com.murmurscope.lumivex-handler.desktop");
    g_object_unref(handler);
  }

  // The desktop starts the program with the link as its one argument.
  const char* link = "lumivex://token?token=abc&next=%2Fhome";
  ASSERT_TRUE(g_app_info_launch_default_for_uri(link, nullptr, nullptr));
  auto args = recorded("deep-link");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{program.string(), link}));

  EXPECT_FALSE(registrar.register_schemes(std::vector<std::string>{"bad scheme;x"}));
  EXPECT_FALSE(registrar.register_schemes(std::vector<std::string>{"1abc"}));
}

TEST_F(XdgTest, AutostartEntryIsWrittenReadAndRemoved) {
  auto program = recorder("murmur scope", "autostart");
  XdgAutostart autostart({"com.murmurscope.lumivex",
                          "Murmurscope",
                          "com.murmurscope.lumivex",
                          program,
                          {},
                          {"Murmurscope"}});
  EXPECT_EQ(autostart.entry_path(),
            root() / "config" / "autostart" / "com.murmurscope.lumivex.desktop");
  EXPECT_FALSE(autostart.is_enabled().value());
  EXPECT_TRUE(autostart.disable()) << "nothing to remove is no error";

  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled().value());
  EXPECT_EQ(read_desktop_entry_key(autostart.entry_path(), "Icon").value(),
            "com.murmurscope.lumivex");
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(autostart.entry_path().c_str());
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr));
  g_object_unref(info);
  auto args = recorded("autostart");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{program.string()})) << "no extra arguments";

  // The ways desktops switch an entry off, and entries that are on.
  struct Row {
    DesktopEntry keys;
    bool enabled;
  };
  const Row rows[] = {
      {{{"Hidden", "true"}}, false},
      {{{"X-GNOME-Autostart-enabled", "false"}}, false},
      {{{"Hidden", "false"}, {"X-GNOME-Autostart-enabled", "true"}}, true},
      {{}, true},
  };
  for (const auto& row : rows) {
    DesktopEntry entry = {{"Type", "Application"}, {"Exec", "x"}};
    entry.insert(entry.end(), row.keys.begin(), row.keys.end());
    ASSERT_TRUE(write_desktop_entry(autostart.entry_path(), entry));
    EXPECT_EQ(autostart.is_enabled().value(), row.enabled) << row.keys.size();
  }
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled().value());
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
  EXPECT_FALSE(autostart.is_enabled().value());

  // The entry an earlier version wrote under the product name counts, and goes on enabling.
  const auto earlier = root() / "config" / "autostart" / "Murmurscope.desktop";
  ASSERT_TRUE(write_desktop_entry(earlier, {{"Type", "Application"}, {"Exec", "x"}}));
  EXPECT_TRUE(autostart.is_enabled().value());
  ASSERT_TRUE(autostart.enable());
  EXPECT_FALSE(std::filesystem::exists(earlier));
  EXPECT_TRUE(autostart.is_enabled().value());
  ASSERT_TRUE(write_desktop_entry(earlier, {{"Type", "Application"}, {"Exec", "x"}}));
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(std::filesystem::exists(earlier));
  EXPECT_FALSE(autostart.is_enabled().value());
}

TEST_F(XdgTest, TheOpenerStartsTheDefaultProgramsWithoutAShell) {
  default_program_for("x-scheme-handler/https", recorder("browser", "browser"));
  default_program_for("text/plain", recorder("editor", "editor"));
  default_program_for("inode/directory", recorder("files", "files"));
  GioOpener opener;

  // Characters a shell would act on reach the program untouched.
  const std::string url = "https://example.test/a?b=1&c=$(touch%20pwned);d";
  ASSERT_TRUE(opener.open_url(url));
  auto browser = recorded("browser");
  ASSERT_TRUE(browser);
  ASSERT_EQ(browser->size(), 2u);
  EXPECT_EQ((*browser)[1], url);

  auto logs = root() / "data" / "logs";
  std::filesystem::create_directories(logs);
  std::ofstream(logs / "logs.txt") << "a line\n";
  ASSERT_TRUE(opener.open_path(logs / "logs.txt"));
  auto editor = recorded("editor");
  ASSERT_TRUE(editor);
  // GIO hands local files to programs as paths.
  EXPECT_EQ(editor->back(), (logs / "logs.txt").string());

  ASSERT_TRUE(opener.reveal_item_in_dir(logs / "logs.txt"));
  auto files = recorded("files");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->back(), logs.string());

  EXPECT_FALSE(opener.open_path(logs / "missing.txt"));
  EXPECT_FALSE(opener.reveal_item_in_dir(logs / "missing.txt"));
}

TEST_F(XdgTest, LaunchedProgramsKeepTheUsersEnvironmentButNotOursForTheWebEngine) {
  auto program = root() / "bin" / "env-browser";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nprintf '%s\\n' \"own=${MURMURSCOPE_TEST_OWN-unset}\" "
              "\"user=${MURMURSCOPE_TEST_USER-unset}\" "
              "\"replaced=${MURMURSCOPE_TEST_REPLACED-unset}\" "
              "\"removed=${MURMURSCOPE_TEST_REMOVED-unset}\" > \""
           << (root() / "out" / "env.tmp").string() << "\"\nmv \""
           << (root() / "out" / "env.tmp").string() << "\" \"" << (root() / "out" / "env").string()
           << "\"\n";
  }
  chmod(program.c_str(), 0755);
  default_program_for("x-scheme-handler/https", program);
  g_setenv("MURMURSCOPE_TEST_USER", "mine", TRUE);
  g_setenv("MURMURSCOPE_TEST_REPLACED", "wayland", TRUE);
  g_setenv("MURMURSCOPE_TEST_REMOVED", "wayland-0", TRUE);
  base::set_for_own_use("MURMURSCOPE_TEST_OWN", "1");
  base::set_for_own_use("MURMURSCOPE_TEST_USER", "ours");
  // What the program must have for itself whatever the user's session says (its GDK backend).
  base::replace_for_own_use("MURMURSCOPE_TEST_REPLACED", "x11");
  base::replace_for_own_use("MURMURSCOPE_TEST_REMOVED", nullptr);
  EXPECT_STREQ(g_getenv("MURMURSCOPE_TEST_OWN"), "1");
  EXPECT_STREQ(g_getenv("MURMURSCOPE_TEST_USER"), "mine");
  EXPECT_STREQ(g_getenv("MURMURSCOPE_TEST_REPLACED"), "x11");
  EXPECT_EQ(g_getenv("MURMURSCOPE_TEST_REMOVED"), nullptr);

  ASSERT_TRUE(GioOpener().open_url("https://example.test/"));
  auto seen = recorded("env");
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (std::vector<std::string>{"own=unset", "user=mine", "replaced=wayland",
                                             "removed=wayland-0"}));

  // The program's replacement after an update gets the same environment.
  const auto replacement = base::environment_without_own();
  for (const char* entry : {"MURMURSCOPE_TEST_USER=mine", "MURMURSCOPE_TEST_REPLACED=wayland",
                            "MURMURSCOPE_TEST_REMOVED=wayland-0"})
    EXPECT_EQ(std::ranges::count(replacement, std::string(entry)), 1) << entry;
  EXPECT_FALSE(std::ranges::any_of(replacement, [](const std::string& entry) {
    return entry.starts_with("MURMURSCOPE_TEST_OWN=") || entry == "MURMURSCOPE_TEST_REPLACED=x11";
  }));
}

}  // namespace
}  // namespace murmurscope::shell::linux

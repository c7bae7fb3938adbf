/*
 * Checks the helpers that work out folders, monitors, unit conversions and page addresses, mostly
 * from values the test supplies. The path resolver receives its environment as a lookup function,
 * so the real variables do not affect the expected folders. The installed-program test needs real
 * directories and builds them in a temporary folder, because the answer depends on what exists on
 * disk. The other groups share no state.
 */
#include <map>

#include <gtest/gtest.h>

#include "shell/core/app/geometry.h"
#include "shell/core/app/page_origin.h"
#include "shell/core/app/path_resolver.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::shell {
namespace {

PathResolver::EnvLookup environment(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(PathResolver, NamesTheFoldersFromTheXdgVariablesOrHome) {
  const std::string id = "com.murmurscope.lumivex";
  PathResolver xdg(
      id, "/opt/res",
      environment({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/conf"}}));
  // Local data and logs hang off XDG_DATA_HOME, but app data hangs off XDG_CONFIG_HOME. Swapping
  // the two would move a user's existing files out of reach.
  EXPECT_EQ(xdg.app_local_data_dir().value(), "/data/com.murmurscope.lumivex");
  EXPECT_EQ(xdg.app_log_dir().value(), "/data/com.murmurscope.lumivex/logs");
  EXPECT_EQ(xdg.app_data_dir().value(), "/conf/com.murmurscope.lumivex");

  // Relative and empty XDG values are ignored, as the XDG rules say.
  PathResolver home(
      id, "/opt/res",
      environment({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CONFIG_HOME", ""}}));
  EXPECT_EQ(home.app_local_data_dir().value(), "/home/u/.local/share/com.murmurscope.lumivex");
  EXPECT_EQ(home.app_data_dir().value(), "/home/u/.config/com.murmurscope.lumivex");

  // With no variables at all there is no folder to fall back on, so the resolver reports an error
  // that names both candidates instead of returning a relative path.
  PathResolver nowhere(id, "/opt/res", environment({}));
  EXPECT_EQ(nowhere.app_log_dir().error().kind, ShellError::Kind::kUnknownPath);
  EXPECT_EQ(nowhere.app_log_dir().error().display(),
            "unknown path: neither XDG_DATA_HOME nor HOME names a folder");
}

TEST(PathResolver, ResolvesResourcesInsideTheResourceFolderOnly) {
  PathResolver paths("id", "/opt/res", environment({}));
  EXPECT_EQ(paths.resolve_resource("resources/icons/tray-icon.png").value(),
            "/opt/res/resources/icons/tray-icon.png");
  EXPECT_EQ(paths.resolve_resource("../etc/passwd").error().kind,
            ShellError::Kind::kInvalidResourcePath);
  // This path begins inside the folder, but its second ".." climbs out: a, back to the root, then
  // above it. Looking only at the first component would miss it.
  EXPECT_EQ(paths.resolve_resource("a/../../b").error().kind,
            ShellError::Kind::kInvalidResourcePath);
  // Joining an absolute path with std::filesystem discards the base folder, so such a path has to
  // be refused before the join.
  EXPECT_EQ(paths.resolve_resource("/etc/passwd").error().kind,
            ShellError::Kind::kInvalidResourcePath);
  // Without an override the executable's folder is used.
  PathResolver default_resources("id");
  EXPECT_TRUE(default_resources.resource_dir().has_value());
}

TEST(ProgramFolders, AnInstalledProgramFindsItsFilesUnderItsPrefixABuildTreeBesideIt) {
  test_support::TempFolder root;
  const auto prefix = root.path() / "usr";
  std::filesystem::create_directories(prefix / "bin");
  // This folder decides the outcome. An executable in bin counts as installed only when
  // share/murmurscope exists beside bin; otherwise its own folder serves for both resources and
  // libraries. The lib folder is never created here, so its path is expected without a check that
  // it exists.
  std::filesystem::create_directories(prefix / "share" / "murmurscope");
  std::filesystem::create_directories(root.path() / "build" / "bin");
  std::filesystem::create_directories(root.path() / "tree" / "src" / "main");
  struct Case {
    std::filesystem::path executable;
    std::filesystem::path resources;
    std::filesystem::path libraries;
  };
  const Case cases[] = {
      {prefix / "bin" / "murmurscope", prefix / "share" / "murmurscope",
       prefix / "lib" / "murmurscope"},
      // A folder named bin without the installed resources is a build tree's.
      {root.path() / "build" / "bin" / "murmurscope", root.path() / "build" / "bin",
       root.path() / "build" / "bin"},
      {root.path() / "tree" / "src" / "main" / "murmurscope", root.path() / "tree" / "src" / "main",
       root.path() / "tree" / "src" / "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable.string());
    auto folders = program_folders(c.executable);
    EXPECT_EQ(folders.resources, c.resources);
    EXPECT_EQ(folders.libraries, c.libraries);
  }
}

TEST(MonitorFromPoint, UsesHalfOpenBoundsAndAnswersNoneOffScreen) {
  // The inner rectangle is shorter than the screen, 1040 against 1080 rows. The point (-1, 1079)
  // lies below it and must still belong to this monitor, so the lookup goes by the full bounds.
  Monitor left{"left", {-1920, 0}, {1920, 1080}, {{-1920, 0}, {1920, 1040}}, 1.25};
  Monitor right{"right", {0, 0}, {2560, 1440}, {{0, 0}, {2560, 1400}}, 2.0};
  std::vector<Monitor> monitors = {left, right};
  EXPECT_EQ(monitor_from_point(monitors, {-1920, 0}), left);
  EXPECT_EQ(monitor_from_point(monitors, {-1, 1079}), left);
  // The shared edge belongs to one monitor only: left spans x from -1920 to -1, and x = 0 is the
  // first column of right. Closed bounds would make the answer depend on the list order.
  EXPECT_EQ(monitor_from_point(monitors, {0, 0}), right);
  EXPECT_EQ(monitor_from_point(monitors, {2559, 1439}), right);
  EXPECT_EQ(monitor_from_point(monitors, {2560, 0}), std::nullopt);
  EXPECT_EQ(monitor_from_point(monitors, {-5, 1080}), std::nullopt);
  EXPECT_EQ(monitor_from_point({}, {0, 0}), std::nullopt);
}

TEST(Geometry, ConvertsBetweenPhysicalAndLogicalUnits) {
  // Logical units times the scale give physical ones: 964 x 2 = 1928 and 584 x 2 = 1168. The other
  // way divides: -1920 / 1.25 = -1536. A value that is already physical passes through unchanged,
  // whatever the scale.
  EXPECT_EQ(to_physical(Position(LogicalPosition{964, 584}), 2.0), (PhysicalPosition{1928, 1168}));
  EXPECT_EQ(to_logical(Position(PhysicalPosition{-1920, 0}), 1.25).x, -1536);
  EXPECT_EQ(to_physical(Size(LogicalSize{300, 88}), 1.5), (PhysicalSize{450, 132}));
  EXPECT_EQ(to_physical(Size(PhysicalSize{7, 9}), 3.0), (PhysicalSize{7, 9}));
}

TEST(PageOrigin, KnowsItsOwnPagesAndAddresses) {
  EXPECT_TRUE(is_app_page_url("app://localhost/index.html?page=main"));
  // Scheme and host are compared without regard to case, and a path is not required.
  EXPECT_TRUE(is_app_page_url("APP://LocalHost"));
  EXPECT_TRUE(is_app_page_url("app://localhost?x"));
  // The host must end right after "localhost". A plain prefix comparison would accept this address
  // and the next one as the application's own.
  EXPECT_FALSE(is_app_page_url("app://localhost.evil.example/"));
  EXPECT_FALSE(is_app_page_url("app://localhostx/"));
  EXPECT_FALSE(is_app_page_url("https://localhost/"));
  EXPECT_FALSE(is_app_page_url(""));
  WindowConfig config;
  config.url = "index.html?page=tray-coachmark";
  EXPECT_EQ(page_address(config), "app://localhost/index.html?page=tray-coachmark");
  config.url = "/update-manager.html";
  EXPECT_EQ(page_address(config), "app://localhost/update-manager.html");
  config.url = "https://example.com/x";
  EXPECT_EQ(page_address(config), "https://example.com/x");
  auto secret = new_page_secret();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_NE(secret, new_page_secret());
  EXPECT_TRUE(secrets_equal(secret, secret));
  // Dropping one character leaves 63 against 64, so texts of different length must compare unequal
  // without reading past the shorter one.
  EXPECT_FALSE(secrets_equal(secret, secret.substr(1)));
}

}  // namespace
}  // namespace murmurscope::shell

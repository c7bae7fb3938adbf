// Every granted command of the built-in prefixes through the router with the real authority,
// and the app, path, image, resources and tray commands.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/command_grants.h"
#include "shell/core/builtin/builtin_app.h"
#include "shell/core/builtin/menu_model.h"
#include "shell/core/builtin/menu_service.h"
#include "shell/core/builtin/resource_table.h"

namespace murmurscope::shell::builtin {
namespace {

using nlohmann::json;
using test_support::BuiltinApp;

// The grant sweep below skips any key whose prefix is not listed here, so a new built-in prefix
// has to be added here and to the sum at the end of that test.
constexpr std::string_view kPrefixes[] = {"app",       "image", "menu",    "path",
                                          "resources", "tray",  "webview", "window"};

// Arguments that let a command do its work (or fail on its own terms) without ending the test
// windows: destructive window commands aim at a scratch window.
json arguments_for(std::string_view command) {
  // Without a label these two act on the calling window. That would take "main" away in the middle
  // of the sweep, and the keys after it would have no page to be called from.
  if (command == "plugin:window|close" || command == "plugin:window|destroy")
    return {{"label", "scratch"}};
  // One set of arguments serves the path commands, each reading the keys it knows: `normalize`
  // takes `path`, `join` takes `paths`, `resolve_directory` takes `directory`.
  if (command.starts_with("plugin:path|"))
    return {{"path", "/a/b.txt"}, {"paths", {"/a", "b"}}, {"directory", "AppLog"}};
  // The label is built from the length of the key, so the two commands ask for different windows:
  // "plugin:webview|create_webview_window" gives "made-36" and "plugin:window|create" gives
  // "made-20". With one shared label the second call would be refused as a duplicate before
  // creating anything.
  if (command == "plugin:webview|create_webview_window" || command == "plugin:window|create") {
    return {{"options", {{"label", fmt::format("made-{}", command.size())}, {"visible", false}}}};
  }
  // The remaining commands get no arguments. They act on the caller's own window or fail on a
  // missing key, and the sweep accepts both.
  return json::object();
}

// Walks the grant table itself instead of a list kept here, so a newly granted command is covered
// as soon as its row exists. Each key is called twice with the same arguments: from a page without
// the grant, then from the main page.
TEST(BuiltinCommands, EveryGrantedKeyAnswersForMainAndIsRefusedForOtherWindows) {
  BuiltinApp fixture;
  auto app = fixture.start_app();
  // "other" is the caller that must be refused, and "scratch" is the target of the destructive
  // commands. Both have to exist before the loop starts.
  fixture.page(app, "other");
  fixture.page(app, "scratch");
  int keys = 0;
  for (const auto& row : config::command_grant_rows()) {
    std::string key(row.key);
    std::string_view prefix = plugin_of_command_key(key);
    // The table also holds keys outside the built-in prefixes. They are passed over before
    // counting, so they do not affect the total.
    if (std::find(std::begin(kPrefixes), std::end(kPrefixes), prefix) == std::end(kPrefixes))
      continue;
    ++keys;
    auto from_other = fixture.call(key, arguments_for(key), "other");
    // The refusal is a JSON string, hence the dump(), which adds the quotes. Comparing the whole
    // reply also checks that the call is marked as failed.
    EXPECT_EQ(from_other,
              (Reply{false, json(fmt::format("Command {} not allowed by ACL", key)).dump()}))
        << key;
    auto from_main = fixture.call(key, arguments_for(key));
    // The main page's call may still fail, for example on a missing `rid`. Only two answers are
    // ruled out: the refusal by the access list here, and the unknown command below.
    EXPECT_EQ(from_main.json.find("not allowed by ACL"), std::string::npos)
        << key << ": " << from_main.json;
    // Catches a key that is granted although no handler is registered under it.
    EXPECT_NE(from_main.json, json(command_not_found_text(key)).dump()) << key;
  }
  // One term for each entry of kPrefixes, in the same order, 118 in all: 8 are the path commands
  // and 1 is `resources|close`. The total keeps the loop from passing with too few rows, and it
  // must be changed whenever a command is granted or withdrawn.
  EXPECT_EQ(keys, 9 + 5 + 22 + 8 + 1 + 12 + 5 + 56);
  EXPECT_FALSE(app.get_window("scratch"));  // "close" without a listening page destroys it
}

TEST(BuiltinCommands, AppReportsTheIdentityAndRefusesMobileListeners) {
  BuiltinApp fixture;
  fixture.start_app();
  // The identity is spelled out as literals, so these lines change together with the application's
  // version, name or identifier. The shell version is compared with its constant instead.
  EXPECT_EQ(fixture.ok("plugin:app|version"), "2.3.6");
  EXPECT_EQ(fixture.ok("plugin:app|name"), "Murmurscope");
  EXPECT_EQ(fixture.ok("plugin:app|identifier"), "com.murmurscope.lumivex");
  EXPECT_EQ(fixture.ok("plugin:app|shell_version"), std::string(kShellVersion));
  EXPECT_EQ(fixture.ok("plugin:app|supports_multiple_windows"), true);
  // A JSON null counts as a successful answer with nothing to report, which differs from the
  // refusal checked last.
  EXPECT_EQ(fixture.ok("plugin:app|bundle_type"), nullptr);
  EXPECT_EQ(fixture.ok("plugin:app|default_window_icon"), nullptr);
  EXPECT_EQ(fixture.refused("plugin:app|register_listener", {{"event", "back"}}),
            "Application listeners is not available on this platform");
}

// Starts the application before each test, so whatever a test writes to disk afterwards has to be
// picked up while commands run, not at start.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture.start_app(); }
  // `extra` is taken by value so that the directory can be added to it. A caller passes only the
  // additional arguments, such as `path`.
  std::string dir(std::string_view name, json extra = json::object()) {
    extra["directory"] = name;
    auto value = fixture.ok("plugin:path|resolve_directory", extra);
    // An answer that is not a string is returned as its JSON text. The comparison then fails
    // showing the value, where get<std::string>() would throw.
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  std::filesystem::path root() const { return fixture.root.path(); }
  BuiltinApp fixture;
};

TEST_F(PathTest, ResolveDirectoryFollowsTheXdgFoldersOfTheUser) {
  // An ofstream does not create folders. Without this line the write below would fail silently and
  // the Download and Audio rows would not see their entries.
  std::filesystem::create_directories(root() / "config");
  // Covers a comment line, a value that starts with $HOME and an absolute value. The stream is a
  // temporary, so it is closed and its text is written out at the end of this statement, before
  // the first folder is asked for.
  std::ofstream(root() / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                      << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
                                                      << "XDG_MUSIC_DIR=\"/srv/music\"\n";
  const std::string id = "com.murmurscope.lumivex";
  // Application folders are a base folder plus the identifier, and AppLog adds "logs" to
  // AppLocalData. Download and Audio come from the entries written above: "$HOME/Fetched" becomes
  // home/Fetched, and the music entry answers for Audio. Desktop has no entry and falls back to
  // home/Desktop.
  const std::vector<std::pair<std::string_view, std::filesystem::path>> rows = {
      {"AppLocalData", root() / "data" / id},
      {"AppLog", root() / "data" / id / "logs"},
      {"AppData", root() / "config" / id},
      {"AppConfig", root() / "config" / id},
      {"AppCache", root() / "home" / ".cache" / id},
      {"Cache", root() / "home" / ".cache"},
      {"Config", root() / "config"},
      {"Data", root() / "data"},
      {"LocalData", root() / "data"},
      {"Font", root() / "data" / "fonts"},
      {"Executable", root() / "home" / ".local/bin"},
      {"Home", root() / "home"},
      {"Temp", root() / "tmp"},
      {"Resource", fixture.resources()},
      {"Download", root() / "home" / "Fetched"},
      {"Audio", "/srv/music"},
      {"Desktop", root() / "home" / "Desktop"},
  };
  for (const auto& [name, expected] : rows) EXPECT_EQ(dir(name), expected.string()) << name;
  // The optional `path` is appended to the resolved folder, and the file named by it does not have
  // to exist.
  EXPECT_EQ(dir("AppLocalData", {{"path", "recordings/a.wav"}}),
            (root() / "data" / id / "recordings/a.wav").string());

  // Video has no entry in the file either, but unlike Desktop it has no fallback and is refused.
  EXPECT_EQ(fixture.refused("plugin:path|resolve_directory", {{"directory", "Video"}}),
            "unknown path: the user has no Video folder");
  EXPECT_EQ(fixture.refused("plugin:path|resolve_directory", {{"directory", "Runtime"}}),
            "unknown path: XDG_RUNTIME_DIR names no folder");
  // From AppLog this path would climb out of "logs" and out of the identifier's folder and end at
  // data/etc, so it is refused instead of being resolved.
  EXPECT_EQ(fixture.refused("plugin:path|resolve_directory",
                            {{"directory", "AppLog"}, {"path", "../../etc"}}),
            "the path `../../etc` must stay inside the folder");
  // Only the start of the message is compared, because the list of accepted names goes on after
  // the first two.
  EXPECT_TRUE(
      fixture.refused("plugin:path|resolve_directory", {{"directory", 15}})
          .starts_with(
              "invalid args `directory` for command `resolve_directory`: invalid type: integer "
              "`15`, expected one of AppCache, AppConfig"));
  EXPECT_EQ(fixture.refused("plugin:path|resolve_directory"),
            "invalid args `directory` for command `resolve_directory`: command resolve_directory "
            "missing required "
            "key directory");
}

// These commands work on the text of a path alone: the rows name files that nothing here creates.
TEST_F(PathTest, PathTextOperations) {
  struct Row {
    std::string command;
    json args;
    json expected;
  };
  // `join` glues the parts together and then normalizes: "/a/", "b", "../c", "d.txt" become
  // /a/b/../c/d.txt and then /a/c/d.txt. A later absolute part does not restart it, so "a" and
  // "/b" give a/b. In `resolve` it does: "/a" discards "/x" and "y". An empty result is written as
  // ".", and `extname` takes only what follows the last dot.
  const std::vector<Row> rows = {
      {"join", {{"paths", {"/a/", "b", "../c", "d.txt"}}}, "/a/c/d.txt"},
      {"join", {{"paths", {"a", "/b"}}}, "a/b"},
      {"join", {{"paths", json::array()}}, "."},
      {"resolve", {{"paths", {"/x", "y", "/a", "b/./c/"}}}, "/a/b/c"},
      {"normalize", {{"path", "/a//b/../c/"}}, "/a/c"},
      {"normalize", {{"path", ""}}, "."},
      {"basename", {{"path", "/a/b/report.txt"}}, "report.txt"},
      {"basename", {{"path", "/a/b/report.txt"}, {"ext", ".txt"}}, "report"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", "/"}}, ""},
      {"dirname", {{"path", "/a/b/report.txt"}}, "/a/b"},
      {"dirname", {{"path", "report.txt"}}, "."},
      {"dirname", {{"path", "/"}}, "/"},
      {"extname", {{"path", "/a/b/archive.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/b/README"}}, ""},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(fixture.ok("plugin:path|" + row.command, row.args), row.expected)
        << row.command << " " << row.args;
  }
  // A wrong element is reported under the name of the whole list, `paths`, together with the
  // offending value.
  EXPECT_EQ(
      fixture.refused("plugin:path|join", {{"paths", {"a", 1}}}),
      "invalid args `paths` for command `join`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(
      fixture.refused("plugin:path|basename", {{"path", 3}}),
      "invalid args `path` for command `basename`: invalid type: integer `3`, expected a string");
}

// A PNG header is all the headless backend reads.
std::string png_bytes(std::uint32_t width, std::uint32_t height) {
  // The eight-byte PNG signature. It contains no zero byte, so the plain literal is copied in
  // full.
  std::string bytes = "\x89PNG\r\n\x1a\n";
  // The length of 8 is needed because the literal starts with zero bytes; without it the string
  // would end up empty. The bytes are the chunk length, 13, and the chunk type.
  bytes += std::string("\0\0\0\x0dIHDR", 8);
  for (auto value : {width, height}) {
    // PNG stores numbers with the highest byte first, so a width of 32 is written as 0, 0, 0, 32.
    for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>((value >> shift) & 0xff);
  }
  // Fills the chunk up to its announced 13 bytes: 4 for the width, 4 for the height and these 5.
  bytes += std::string(5, '\0');
  return bytes;
}

TEST(BuiltinCommands, ImagesLiveInTheResourceTable) {
  BuiltinApp fixture;
  fixture.start_app();
  // Two pixels by one at four bytes each need exactly the eight values given. The answer is the
  // bare resource id that the other image commands take as `rid`.
  auto rid = fixture.ok("plugin:image|new",
                        {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(fixture.ok("plugin:image|size", {{"rid", rid}}), (json{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(fixture.ok("plugin:image|rgba", {{"rid", rid}}), (json{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(fixture.refused("plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 2}, {"height", 1}}),
            "the image data has 3 bytes, but 2 × 1 RGBA pixels need 8");
  // One value would also be too few for a pixel, yet the message is about 300: the elements are
  // checked as bytes before their number is compared with the size.
  EXPECT_EQ(fixture.refused("plugin:image|new", {{"rgba", {300}}, {"width", 1}, {"height", 1}}),
            "invalid args `rgba` for command `new`: invalid type: integer `300`, expected u8");

  // Written into the resource folder, because the relative path in the next call is looked up
  // there.
  std::ofstream(fixture.resources() / "tray.png", std::ios::binary) << png_bytes(32, 16);
  auto from_file = fixture.ok("plugin:image|from_path", {{"path", "tray.png"}});
  EXPECT_EQ(fixture.ok("plugin:image|size", {{"rid", from_file}}),
            (json{{"width", 32}, {"height", 16}}));
  std::filesystem::create_directories(fixture.outside());
  // A readable PNG, so the refusals that follow come from where it lies and not from a missing or
  // broken file.
  std::ofstream(fixture.outside() / "private.png", std::ios::binary) << png_bytes(8, 8);
  // Only the file name is looked for, which leaves the rest of the wording free.
  EXPECT_NE(fixture
                .refused("plugin:image|from_path",
                         {{"path", (fixture.outside() / "private.png").string()}})
                .find("private.png"),
            std::string::npos);
  EXPECT_FALSE(fixture.call("plugin:image|from_path", {{"path", "../outside/private.png"}}).ok);

  std::string png = png_bytes(4, 4);
  // The bytes go through uint8_t because char may be signed: the first byte, 0x89, has to arrive
  // as 137 and not as a negative number.
  auto from_bytes = fixture.ok("plugin:image|from_bytes",
                               {{"bytes", std::vector<std::uint8_t>(png.begin(), png.end())}});
  EXPECT_EQ(fixture.ok("plugin:image|size", {{"rid", from_bytes}}),
            (json{{"width", 4}, {"height", 4}}));
  EXPECT_EQ(fixture.refused("plugin:image|from_bytes", {{"bytes", {1, 2, 3}}}),
            "the data is not a PNG image");
}

TEST(BuiltinCommands, ClosingAResourceFreesItsIdAndClosingTwiceIsHarmless) {
  BuiltinApp fixture;
  fixture.start_app();
  // `menu|new` answers with a pair [rid, id], while `image|new` answers with the rid alone; hence
  // item[0] below and plain `image`.
  auto item = fixture.ok("plugin:menu|new",
                         {{"kind", "MenuItem"}, {"options", {{"id", "a"}, {"text", "A"}}}});
  auto image =
      fixture.ok("plugin:image|new", {{"rgba", {0, 0, 0, 0}}, {"width", 1}, {"height", 1}});
  auto item_rid = item[0].get<ResourceId>();
  EXPECT_EQ(fixture.ok("plugin:menu|text", {{"rid", item_rid}}), "A");

  EXPECT_EQ(fixture.ok("plugin:resources|close", {{"rid", item_rid}}), nullptr);
  EXPECT_EQ(fixture.refused("plugin:menu|text", {{"rid", item_rid}}),
            fmt::format("resource {} is not an open menu or menu item", item_rid));
  // Neither an id that is already closed nor one that was not given out is an error, so a page may
  // close without keeping track.
  EXPECT_EQ(fixture.ok("plugin:resources|close", {{"rid", item_rid}}), nullptr);
  EXPECT_EQ(fixture.ok("plugin:resources|close", {{"rid", 999999}}), nullptr);
  // Closing the menu item must leave the other resource in the table usable.
  EXPECT_EQ(fixture.ok("plugin:image|size", {{"rid", image}}), (json{{"width", 1}, {"height", 1}}));
  // An unknown number is accepted, but a value that is no u32 is refused while the arguments are
  // read.
  EXPECT_EQ(fixture.refused("plugin:resources|close", {{"rid", -1}}),
            "invalid args `rid` for command `close`: invalid type: integer `-1`, expected u32");

  // The item's id is free by now and lower than the image's. Handing it out again would let a
  // stale id reach a different resource, so the new one has to be above both.
  auto next = fixture.ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "B"}}}});
  EXPECT_GT(next[0].get<ResourceId>(), image.get<ResourceId>());  // ids are never given twice
}

TEST(BuiltinCommands, TrayIconsByIdAndFromPages) {
  BuiltinApp fixture;
  auto app = fixture.start_app();
  // This icon is made by the application and not by a page, so a page first has to look it up by
  // id to get a rid.
  ASSERT_TRUE(app.create_tray(TrayConfig{"murmurscope-tray-icon", std::nullopt, std::nullopt, {}}));
  auto rid = fixture.ok("plugin:tray|get_by_id", {{"id", "murmurscope-tray-icon"}});
  // A second lookup gives the same rid and does not add another entry to the table.
  EXPECT_EQ(fixture.ok("plugin:tray|get_by_id", {{"id", "murmurscope-tray-icon"}}), rid);
  EXPECT_EQ(fixture.ok("plugin:tray|get_by_id", {{"id", "nothing"}}), nullptr);

  auto tray = fixture.backend().tray("murmurscope-tray-icon");
  fixture.ok("plugin:tray|set_tooltip", {{"rid", rid}, {"tooltip", "Murmurscope"}});
  fixture.ok("plugin:tray|set_visible", {{"rid", rid}, {"visible", false}});
  auto image =
      fixture.ok("plugin:image|new", {{"rgba", {9, 9, 9, 9}}, {"width", 1}, {"height", 1}});
  // The icon is named by the rid of an image resource, and its pixels reach the native icon.
  fixture.ok("plugin:tray|set_icon", {{"rid", rid}, {"icon", image}});
  EXPECT_EQ(tray->tooltip, "Murmurscope");
  EXPECT_FALSE(tray->visible);
  EXPECT_EQ(tray->icon, (Image{{9, 9, 9, 9}, 1, 1}));
  fixture.ok("plugin:tray|set_icon", {{"rid", rid}, {"icon", nullptr}});
  EXPECT_EQ(tray->icon, std::nullopt);
  // One argument object serves all three commands, and the only thing asked of them is a null
  // answer.
  for (auto command :
       {"set_icon_as_template", "set_temp_dir_path", "set_show_menu_on_left_click"}) {
    EXPECT_EQ(fixture.ok(fmt::format("plugin:tray|{}", command), {{"rid", rid}, {"path", "/etc"}}),
              nullptr);
  }
  // A title cannot be shown yet: the page is told so instead of a success that changes nothing.
  EXPECT_EQ(fixture.refused("plugin:tray|set_title", {{"rid", rid}, {"title", "Recording"}}),
            "The tray icon's title is not available yet");

  auto made =
      fixture.ok("plugin:tray|new", {{"options", {{"id", "page-tray"}, {"tooltip", "Mine"}}}});
  EXPECT_EQ(made[1], "page-tray");
  auto& main = *fixture.backend().page("main");
  // The page listens before the click is injected, and the loop runs until idle before its events
  // are read.
  main.listen(kTrayEvent);
  fixture.backend()
      .tray("page-tray")
      ->inject(TrayEvent{TrayEvent::Kind::kClick,
                         "",
                         MouseButton::kLeft,
                         MouseButtonState::kUp,
                         {5, 6},
                         std::nullopt});
  fixture.backend().run_until_idle();
  auto events = main.events_named(kTrayEvent);
  ASSERT_EQ(events.size(), 1u);
  // The payload is parsed before comparing, so the order of its keys does not matter. A missing
  // rectangle is sent as an explicit null.
  EXPECT_EQ(json::parse(events[0].payload), (json{{"id", "page-tray"},
                                                  {"type", "Click"},
                                                  {"button", "Left"},
                                                  {"buttonState", "Up"},
                                                  {"position", {{"x", 5}, {"y", 6}}},
                                                  {"rect", nullptr}}));
  EXPECT_EQ(fixture.refused("plugin:tray|new", {{"options", {{"id", "page-tray"}}}}),
            "a tray icon with the id `page-tray` already exists");

  EXPECT_EQ(fixture.ok("plugin:tray|remove_by_id", {{"id", "page-tray"}}), nullptr);
  EXPECT_TRUE(fixture.backend().tray("page-tray")->removed);
  // The rid from `tray|new` outlives the icon. Using it is refused with the icon's id, not as an
  // unknown resource.
  EXPECT_EQ(fixture.refused("plugin:tray|set_tooltip", {{"rid", made[0]}, {"tooltip", "x"}}),
            "tray icon `page-tray` not found");
  // Removing an icon twice is an error, unlike closing a resource twice.
  EXPECT_EQ(fixture.refused("plugin:tray|remove_by_id", {{"id", "page-tray"}}),
            "tray icon `page-tray` not found");
}

TEST(Accelerators, ParsedIntoTheCanonicalForm) {
  // Case does not matter and aliases are replaced: Option becomes Alt, Return becomes Enter,
  // ArrowUp becomes Up. Modifiers come out in a fixed order, so "Ctrl+Super+Option+Return" turns
  // into "Ctrl+Alt+Super+Enter". In "Ctrl++" the last plus is the key itself.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"CmdOrCtrl+N", "Ctrl+N"}, {"commandorcontrol+shift+f", "Ctrl+Shift+F"},
      {"Alt+F4", "Alt+F4"},      {"Ctrl++", "Ctrl++"},
      {"Ctrl+,", "Ctrl+,"},      {"Ctrl+Super+Option+Return", "Ctrl+Alt+Super+Enter"},
      {"Escape", "Escape"},      {"Shift+ArrowUp", "Shift+Up"},
  };
  for (const auto& [text, canonical] : good) {
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(parsed->text, canonical) << text;
  }
  // The last part is read as the key and the parts before it as modifiers. That is why Shift in
  // "Ctrl+Shift" is reported as not being a key, and Hyper in "Hyper+K" as not being a modifier.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "invalid accelerator ``: it is empty"},
      {"Ctrl+", "invalid accelerator `Ctrl+`: it has no key after the last \"+\""},
      {"Hyper+K", "invalid accelerator `Hyper+K`: `Hyper` is not a modifier"},
      {"Ctrl+F25", "invalid accelerator `Ctrl+F25`: `F25` is not a key"},
      {"Ctrl+Shift", "invalid accelerator `Ctrl+Shift`: `Shift` is not a key"},
  };
  for (const auto& [text, error] : bad) EXPECT_EQ(parse_accelerator(text).error(), error) << text;
}

}  // namespace
}  // namespace murmurscope::shell::builtin

// The file plugin through the router with the program's own grants: reads inside the "fs" scope,
// writes only inside the local data folder, and ".." or symlinks that lead out refused.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/support/plugin_app.h"

namespace murmurscope::shell::plugins::fs {
namespace {

using nlohmann::json;
using test_support::read_text;
using test_support::rejected;
using test_support::resolved;
using test_support::write_text;

// Starts an app with the fs plugin for each test and lays out a small tree: a log file in the
// local data folder, an icon among the resources, a secret file outside both, and links leading in
// and out. The tests send commands through `call`, which goes through the router as a page's call
// would. They then compare the reply with what is really on disk, so a refusal counts only if the
// files are also unchanged.
class FsPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto builder = fixture.builder();
    builder.plugin(std::make_unique<FsPlugin>());
    app = fixture.start(std::move(builder));
    write_text(local("logs/logs.log"), "line one\nline two\n");
    write_text(fixture.resources() / "icons/tray.png", "PNG");
    write_text(fixture.outside() / "secret.txt", "not for pages");
    // Two links lead out, one to a file and one to a folder, and the third stays inside. Together
    // they show that a link is judged by where it ends, not refused for being a link. The links'
    // parent folder exists already, made by PluginApp's constructor.
    std::filesystem::create_symlink(fixture.outside() / "secret.txt", local("link-out.txt"));
    std::filesystem::create_symlink(fixture.outside(), local("folder-out"));
    std::filesystem::create_symlink(local("logs/logs.log"), local("link-in.log"));
  }
  // The join does not normalize, so ".." parts reach the plugin exactly as a test wrote them.
  std::filesystem::path local(std::string_view relative) const {
    return fixture.local_data() / relative;
  }
  Reply call(const std::string& command, json args) {
    return fixture.call(app, "plugin:fs|" + command, std::move(args));
  }

  // Declared before `app` so that it is destroyed after it: the handle goes first, then the
  // backend and the temporary folders.
  test_support::PluginApp fixture;
  AppHandle app;
};

TEST_F(FsPluginTest, ReadsWithinTheScope) {
  EXPECT_EQ(resolved(call("read_text_file", {{"path", local("logs/logs.log")}})),
            "line one\nline two\n");
  EXPECT_EQ(resolved(call("read_text_file", {{"path", local("link-in.log")}})),
            "line one\nline two\n");
  // Bytes come back as a JSON array of numbers: "PNG" is 80, 78, 71.
  EXPECT_EQ(resolved(call("read_file", {{"path", fixture.resources() / "icons/tray.png"}})),
            (json{80, 78, 71}));
  EXPECT_EQ(resolved(call("exists", {{"path", local("logs/logs.log")}})), true);
  // A missing file inside the scope is an ordinary false. Outside the scope the same command is
  // rejected, as the next test checks, so a page cannot probe for files there.
  EXPECT_EQ(resolved(call("exists", {{"path", local("nothing.txt")}})), false);

  auto listing = resolved(call("read_dir", {{"path", local("")}}));
  // Entries are looked up by name because directory order is not fixed.
  std::map<std::string, json> by_name;
  for (const auto& entry : listing) by_name[entry["name"]] = entry;
  EXPECT_EQ(
      by_name["logs"],
      (json{{"name", "logs"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));
  EXPECT_EQ(by_name["link-in.log"]["isSymlink"], true);

  auto info = resolved(call("stat", {{"path", local("logs/logs.log")}}));
  EXPECT_EQ(info["isFile"], true);
  // Two lines of eight characters, each with its newline: 9 + 9 = 18.
  EXPECT_EQ(info["size"], 18);
  // Only the type is checked, as the time itself differs from run to run.
  EXPECT_TRUE(info["mtime"].is_number());
  // lstat describes the link itself, where stat would follow it to the log file.
  auto link = resolved(call("lstat", {{"path", local("link-in.log")}}));
  EXPECT_EQ(link["isSymlink"], true);
}

TEST_F(FsPluginTest, RefusesPathsThatLeaveTheScope) {
  // Each path fails for its own reason. In the second, the three ".." climb from logs to the
  // identifier folder, to data and to the temporary root, so it names the real secret file.
  const std::vector<std::string> refused = {
      (fixture.outside() / "secret.txt").string(),
      local("logs/../../../outside/secret.txt").string(),
      local("logs/../logs/logs.log").string(),  // no ".." at all, even one that stays inside
      local("link-out.txt").string(),
      local("folder-out/secret.txt").string(),
      "logs/logs.log",  // relative
      "/etc/passwd",
      (fixture.app_data() / "session.json").string(),
  };
  for (const auto& path : refused) {
    for (const char* command : {"read_text_file", "read_file", "exists", "stat"}) {
      auto reply = call(command, {{"path", path}});
      EXPECT_FALSE(reply.ok) << command << " " << path;
      // The reply is searched too, so an error message that quoted the file would also fail.
      EXPECT_EQ(reply.json.find("not for pages"), std::string::npos);
    }
  }
}

TEST_F(FsPluginTest, WritesOnlyInsideTheLocalDataFolder) {
  // Neither exports nor a exists yet, so the recursive option has to create the whole chain.
  EXPECT_EQ(
      resolved(call("mkdir", {{"path", local("exports/a/b")}, {"options", {{"recursive", true}}}})),
      nullptr);
  EXPECT_EQ(resolved(call("write_text_file",
                          {{"path", local("exports/a/b/note.txt")}, {"data", "hello"}})),
            nullptr);
  // Without `append` the file would hold just "!", so "hello!" below proves that the option was
  // followed.
  EXPECT_EQ(resolved(call("write_text_file", {{"path", local("exports/a/b/note.txt")},
                                              {"data", "!"},
                                              {"options", {{"append", true}}}})),
            nullptr);
  EXPECT_EQ(read_text(local("exports/a/b/note.txt")), "hello!");
  EXPECT_EQ(
      resolved(call("write_file", {{"path", local("exports/bytes.bin")}, {"data", {0, 255, 10}}})),
      nullptr);
  // The length is given because a string built from the bare literal would end at the first zero
  // byte.
  EXPECT_EQ(read_text(local("exports/bytes.bin")), std::string("\0\xff\n", 3));
  EXPECT_EQ(resolved(call("copy_file", {{"fromPath", local("exports/bytes.bin")},
                                        {"toPath", local("copy.bin")}})),
            nullptr);
  EXPECT_EQ(
      resolved(call("rename", {{"oldPath", local("copy.bin")}, {"newPath", local("moved.bin")}})),
      nullptr);
  // Cuts the three bytes 0, 255, 10 down to the first, so one zero byte is left.
  EXPECT_EQ(resolved(call("truncate", {{"path", local("moved.bin")}, {"len", 1}})), nullptr);
  EXPECT_EQ(read_text(local("moved.bin")), std::string("\0", 1));
  EXPECT_EQ(
      resolved(call("remove", {{"path", local("exports")}, {"options", {{"recursive", true}}}})),
      nullptr);
  EXPECT_FALSE(std::filesystem::exists(local("exports")));

  // The resource folder may be read but not written; outside the scope nothing is touched.
  EXPECT_EQ(rejected(call("write_text_file",
                          {{"path", fixture.resources() / "icons/tray.png"}, {"data", "x"}})),
            fmt::format("writing is allowed only inside the local data folder: {}",
                        (fixture.resources() / "icons/tray.png").string()));
  EXPECT_EQ(read_text(fixture.resources() / "icons/tray.png"), "PNG");
  // Writing through link-out.txt would overwrite the secret file, and folder-out/new.txt would
  // create a file beside it. The last path lands one level above the local data folder.
  for (const auto& path : {fixture.outside() / "new.txt", local("link-out.txt"),
                           local("folder-out/new.txt"), local("../escape.txt")}) {
    EXPECT_FALSE(call("write_text_file", {{"path", path}, {"data", "x"}}).ok) << path;
  }
  EXPECT_FALSE(call("remove", {{"path", fixture.outside() / "secret.txt"}}).ok);
  // The source is allowed here and only the target is outside, so rename has to check both ends.
  // The copy below is the reverse case, with a source outside and a target inside.
  EXPECT_FALSE(call("rename", {{"oldPath", local("logs/logs.log")},
                               {"newPath", fixture.outside() / "took.log"}})
                   .ok);
  EXPECT_FALSE(call("copy_file",
                    {{"fromPath", fixture.outside() / "secret.txt"}, {"toPath", local("took.txt")}})
                   .ok);
  // A failed reply alone would not show that nothing happened, so the disk is checked as well.
  EXPECT_EQ(read_text(fixture.outside() / "secret.txt"), "not for pages");
  EXPECT_FALSE(std::filesystem::exists(fixture.outside() / "new.txt"));
  EXPECT_FALSE(std::filesystem::exists(local("took.txt")));
}

TEST_F(FsPluginTest, HandleCommandsAreRefusedAndBadArgumentsNamed) {
  // The path is one that may be read, so the refusal can only be about the command.
  for (const char* command : {"open", "read", "seek", "fstat", "watch", "read_text_file_lines"}) {
    auto text = rejected(call(command, {{"path", local("logs/logs.log")}}));
    EXPECT_EQ(
        text,
        fmt::format("fs|{} is not available on this platform; read whole files with read_file or "
                    "read_text_file",
                    command));
  }
  EXPECT_EQ(rejected(call("read_text_file", json::object())),
            "invalid args `path` for command `read_text_file`: command read_text_file missing "
            "required key path");
  // 1 fits a byte and 300 is above 255, so the message names the element at fault.
  EXPECT_EQ(
      rejected(call("write_file", {{"path", local("x.bin")}, {"data", {1, 300}}})),
      "invalid args `data` for command `write_file`: invalid type: integer `300`, expected u8");
}

}  // namespace
}  // namespace murmurscope::shell::plugins::fs

// The opener and the shell plugin's `open` through the router with the program's own scope:
// which addresses and paths reach the platform's opener, and which are refused.
#include <gtest/gtest.h>

#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/shell/shell_plugin.h"
#include "shell/plugins/support/plugin_app.h"

namespace murmurscope::shell::plugins::opener {
namespace {

using nlohmann::json;
using Call = headless::RecordingOpener::Call;
using test_support::rejected;
using test_support::resolved;

// Starts an app with the opener and shell plugins, on a backend whose opener records each call
// instead of launching anything. The tests send page commands through the router, then compare
// `opened()` with the calls expected. A refusal is therefore checked twice: by the reply and by
// the absence of a recorded call. One table of addresses serves both plugins, which keeps their
// rules for addresses the same.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto builder = fixture.builder();
    builder.plugin(std::make_unique<OpenerPlugin>()).plugin(std::make_unique<shell::ShellPlugin>());
    app = fixture.start(std::move(builder));
    std::filesystem::create_directories(fixture.local_data() / "logs");
    // PluginApp does not create this folder, and the link below needs a real target to lead out
    // to.
    std::filesystem::create_directories(fixture.outside());
    std::filesystem::create_symlink(fixture.outside(), fixture.local_data() / "out");
  }
  std::vector<Call> opened() { return fixture.headless.backend->recording_opener().calls(); }

  test_support::PluginApp fixture;
  AppHandle app;
};

struct UrlCase {
  std::string url;
  bool opens;
};

// The scheme is compared without regard to case, as the HTTPS row shows. An allowed scheme is not
// enough, though: the row with a space in its host is refused.
const std::vector<UrlCase> kUrls = {
    {"https://help.murmurscope.com/articles/1", true},
    {"http://example.com/", true},
    {"HTTPS://Example.com/x", true},
    {"mailto:support@murmurscope.com", true},
    {"tel:+15551234567", true},
    {"file:///etc/passwd", false},
    {"javascript:alert(1)", false},
    {"murmurscope://token?token=x", false},
    {"ftp://example.com/", false},
    {"https://exa mple.com/", false},
    {"not a url", false},
    {"", false},
};

TEST_F(OpenerTest, OpenUrlTakesOnlyWebMailAndPhoneAddresses) {
  // Filled in row order with the text as sent, so the comparison after the loop also checks order,
  // spelling and that no refused row was recorded.
  std::vector<Call> expected;
  for (const auto& row : kUrls) {
    auto reply = fixture.call(app, "plugin:opener|open_url", {{"url", row.url}});
    EXPECT_EQ(reply.ok, row.opens) << row.url << " " << reply.json;
    if (row.opens) {
      expected.push_back({Call::Kind::kUrl, row.url});
    } else {
      EXPECT_EQ(rejected(reply), "Not allowed to open url " + row.url);
    }
  }
  EXPECT_EQ(opened(), expected);
  // The address alone would be accepted, so it is `with` that causes the refusal.
  EXPECT_EQ(rejected(fixture.call(app, "plugin:opener|open_url",
                                  {{"url", "https://a.com/"}, {"with", "firefox"}})),
            "opening with a chosen program is not allowed");
}

TEST_F(OpenerTest, PathsOpenOnlyInsideTheLocalDataFolder) {
  auto logs = fixture.local_data() / "logs";
  EXPECT_EQ(resolved(fixture.call(app, "plugin:opener|open_path", {{"path", logs}})), nullptr);
  // SetUp makes the logs folder but no logs.log in it, so a reveal does not need the file to
  // exist.
  EXPECT_EQ(resolved(fixture.call(app, "plugin:opener|reveal_item_in_dir",
                                  {{"path", logs / "logs.log"}})),
            nullptr);
  // A list gives one recorded call per path, in list order. The local data folder itself counts as
  // inside.
  EXPECT_EQ(resolved(fixture.call(app, "plugin:opener|reveal_item_in_dir",
                                  {{"paths", {fixture.local_data(), logs.string()}}})),
            nullptr);
  EXPECT_EQ(opened(), (std::vector<Call>{{Call::Kind::kPath, logs.string()},
                                         {Call::Kind::kReveal, (logs / "logs.log").string()},
                                         {Call::Kind::kReveal, fixture.local_data().string()},
                                         {Call::Kind::kReveal, logs.string()}}));

  // In order: a folder outside, a climb with "..", a link that leads out, a program, a relative
  // path and the settings folder. The message repeats the path as sent, not a resolved form.
  for (const auto& path : {fixture.outside().string(), (logs / ".." / ".." / "other").string(),
                           (fixture.local_data() / "out").string(), std::string("/usr/bin/xterm"),
                           std::string("logs"), fixture.app_data().string()}) {
    EXPECT_EQ(rejected(fixture.call(app, "plugin:opener|open_path", {{"path", path}})),
              "Not allowed to open path " + path);
    EXPECT_FALSE(fixture.call(app, "plugin:opener|reveal_item_in_dir", {{"path", path}}).ok)
        << path;
  }
  // One refused path stops a reveal of several before anything is shown.
  EXPECT_FALSE(
      fixture.call(app, "plugin:opener|reveal_item_in_dir", {{"paths", {logs.string(), "/etc"}}})
          .ok);
  // The four calls are the accepted ones above; no refused path added a fifth.
  EXPECT_EQ(opened().size(), 4u);
}

TEST_F(OpenerTest, AFailingOpenerIsReportedToThePage) {
  // Set before the call. The opener's own error text must reach the page unchanged.
  fixture.headless.backend->recording_opener().fail_with("no browser");
  EXPECT_EQ(rejected(fixture.call(app, "plugin:opener|open_url", {{"url", "https://a.com/"}})),
            "no browser");
}

TEST_F(OpenerTest, ShellOpenTakesTheSameAddressesAndRunsNothing) {
  for (const auto& row : kUrls) {
    // This command takes the address under `path`, not `url`, though the same table applies.
    auto reply = fixture.call(app, "plugin:shell|open", {{"path", row.url}});
    EXPECT_EQ(reply.ok, row.opens) << row.url << " " << reply.json;
  }
  EXPECT_FALSE(fixture.call(app, "plugin:shell|open", {{"path", "/usr/bin/xterm"}}).ok);
  EXPECT_FALSE(
      fixture.call(app, "plugin:shell|open", {{"path", "https://a.com/"}, {"with", "sh"}}).ok);
  // This refusal comes from the grants, which do not include the command.
  EXPECT_EQ(rejected(fixture.call(app, "plugin:shell|execute", {{"program", "sh"}})),
            "Command plugin:shell|execute not allowed by ACL");
}

TEST(OpenerPageScript, OnByDefaultAndOffOnRequest) {
  EXPECT_NE(OpenerPlugin().page_script().find("plugin:opener|open_url"), std::string::npos);
  // An empty script means that nothing is added to the page.
  EXPECT_EQ(OpenerPlugin(OpenerOptions{.link_click_script = false}).page_script(), "");
}

}  // namespace
}  // namespace murmurscope::shell::plugins::opener

// Page dialogs through the router and the headless backend's scripted answers.
#include <gtest/gtest.h>

#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/support/plugin_app.h"

namespace murmurscope::shell::plugins::dialog {
namespace {

using nlohmann::json;
using test_support::rejected;
using test_support::resolved;

// Starts one headless app with the dialog plugin and sends it page commands through the router.
// The backend hands each dialog the answer queued for it and records what was shown, so the test
// first checks the replies, then the recorded dialogs in call order. Calls with bad arguments come
// last and must add nothing to that record.
TEST(DialogPlugin, AsksThroughTheBackendAndAnswersThePage) {
  test_support::PluginApp fixture;
  auto builder = fixture.builder();
  builder.plugin(std::make_unique<DialogPlugin>());
  auto app = fixture.start(std::move(builder));
  auto& backend = *fixture.headless.backend;

  // The answer is queued before the call, since the call waits for its reply.
  backend.queue_dialog_answer(true);
  EXPECT_EQ(resolved(fixture.call(app, "plugin:dialog|ask",
                                  {{"message", "Delete it?"}, {"title", "Files"}})),
            true);
  backend.queue_dialog_answer(false);
  EXPECT_EQ(resolved(fixture.call(
                app, "plugin:dialog|confirm",
                {{"message", "Sure?"}, {"kind", "warning"}, {"okButtonLabel", "Go"}}, "search")),
            false);
  // A message has no choice to report: true is queued, yet the page gets null.
  backend.queue_dialog_answer(true);
  EXPECT_EQ(
      resolved(fixture.call(app, "plugin:dialog|message", {{"message", "No update available"}})),
      nullptr);

  const auto& shown = backend.shown_dialogs();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "Files");
  EXPECT_EQ(shown[0].text, "Delete it?");
  EXPECT_TRUE(std::holds_alternative<MessageDialog::YesNo>(shown[0].buttons));
  EXPECT_EQ(shown[0].parent_window, "main");
  EXPECT_EQ(shown[1].kind, MessageDialog::Kind::kWarning);
  // Only the OK label was sent, so "Cancel" below is the filled-in default. The null check must
  // stop the test before `custom` is read.
  auto* custom = std::get_if<MessageDialog::OkCancelCustom>(&shown[1].buttons);
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->ok, "Go");
  EXPECT_EQ(custom->cancel, "Cancel");
  EXPECT_EQ(shown[1].parent_window, "search");
  EXPECT_EQ(shown[2].title, "Murmurscope");  // the product name when the page gives none
  EXPECT_TRUE(std::holds_alternative<MessageDialog::Ok>(shown[2].buttons));

  EXPECT_EQ(rejected(fixture.call(app, "plugin:dialog|ask", {{"title", "x"}})),
            "invalid args `message` for command `ask`: command ask missing required key message");
  EXPECT_EQ(
      rejected(fixture.call(app, "plugin:dialog|message", {{"message", "m"}, {"kind", "fatal"}})),
      "invalid args `kind` for command `message`: unknown variant `fatal`, expected one of `info`, "
      "`warning`, `error`");
  // Still three: both bad calls were refused before a dialog was shown.
  EXPECT_EQ(backend.shown_dialogs().size(), 3u);
}

}  // namespace
}  // namespace murmurscope::shell::plugins::dialog

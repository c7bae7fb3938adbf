/*
 * Checks the text that passes between a page and the native side: calls parsed from JSON, replies
 * and event dispatches written out, and the bridge script with its values filled in.
 */
#include "shell/gtk/page_channel.h"

#include <gtest/gtest.h>

#include "shell/gtk/bridge_script.h"

namespace murmurscope::shell::gtk {
namespace {

TEST(PageChannel, ReadsCallsAndRefusesMalformedOnes) {
  auto call = parse_page_call(R"({"secret":"s3","cmd":"greet","payload":{"name":"Ada"}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->secret, "s3");
  EXPECT_EQ(call->command, "greet");
  EXPECT_EQ(std::get<nlohmann::json>(call->payload), (nlohmann::json{{"name", "Ada"}}));

  // Four base64 characters carry 24 bits: the values 0, 0, 7 and 63 regroup into the three bytes
  // 0, 1 and 255.
  auto bytes = parse_page_call(R"({"secret":"s","cmd":"upload","bytes":"AAH/"})");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->payload),
            (std::vector<std::uint8_t>{0, 1, 255}));

  // Only cmd is required. A missing secret reads as an empty string, so the parser leaves
  // comparing it to its caller.
  auto bare = parse_page_call(R"({"cmd":"x"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->secret, "");
  EXPECT_EQ(std::get<nlohmann::json>(bare->payload), nlohmann::json::object());

  // A plain nlohmann parse accepts a repeated key without an error, so the double cmd at the end
  // needs a refusal of its own.
  for (const char* bad :
       {"", "[]", "{", R"({"secret":"s"})", R"({"cmd":5})", R"({"cmd":"x","secret":1})",
        R"({"cmd":"x","bytes":"not base64!"})", R"({"cmd":"x","bytes":3})",
        R"({"cmd":"x","payload":{},"bytes":""})", R"({"cmd":"x","cmd":"y"})"}) {
    EXPECT_FALSE(parse_page_call(bad)) << bad;
  }
}

TEST(PageChannel, WritesRepliesAndDispatchCalls) {
  EXPECT_EQ(reply_text(Reply{true, R"({"a":1})"}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(reply_text(Reply{false, R"("no")"}), R"({"ok":false,"value":"no"})");
  // With no result text, nothing would follow "value": and the reply would not be JSON, so null is
  // written.
  EXPECT_EQ(reply_text(Reply{true, ""}), R"({"ok":true,"value":null})");

  // The payload goes in as a string literal: nothing in it can end the script early.
  PageEvent event{"deep-link://new-url", "[\"a\\u2028</script>\"]", {3, 7}};
  EXPECT_EQ(
      dispatch_script(event),
      "window.__MURMURSCOPE_DISPATCH__&&window.__MURMURSCOPE_DISPATCH__(\"deep-link://new-url\","
      "\"[\\\"a\\\\u2028</script>\\\"]\",[3,7]);");
}

TEST(BridgeScript, CarriesTheSecretAndTheOsOnlyAsLiterals) {
  auto script = bridge_script("ab\"cd", {{"platform", "linux"}});
  EXPECT_NE(script.find(R"(var secret = "ab\"cd";)"), std::string::npos);
  EXPECT_NE(script.find(R"(Object.freeze({"platform":"linux"}))"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos) << "a marker was left in the script";
}

}  // namespace
}  // namespace murmurscope::shell::gtk

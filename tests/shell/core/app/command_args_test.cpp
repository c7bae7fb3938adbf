/*
 * Checks how command arguments are read out of a call's payload and which exact error texts come
 * back. The payload is either JSON or raw bytes, and CommandArgs pairs it with the command name
 * that the messages quote. The readers return a value or an error, whose kind, cause and full
 * display text are compared separately. The value descriptions tested first reappear inside the
 * type errors of the later tests.
 */
#include "shell/core/app/command_args.h"

#include <gtest/gtest.h>

namespace murmurscope::shell {
namespace {

using nlohmann::json;

TEST(DescribeJsonValue, NamesEachKindAsThePagesSeeIt) {
  struct Case {
    json value;
    std::string text;
  };
  // Numbers are parsed from text so that the JSON parser picks their kind. 18446744073709551615 is
  // 2^64 - 1, which fits only an unsigned 64-bit integer, and 5.0 must stay floating point
  // although it is whole. Strings are shown with their escapes, while sequences and maps are named
  // without their contents.
  const std::vector<Case> cases = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(false), "boolean `false`"},
      {json::parse("5"), "integer `5`"},
      {json::parse("-12"), "integer `-12`"},
      {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {json::parse("1.5"), "floating point `1.5`"},
      {json::parse("5.0"), "floating point `5.0`"},
      {json::parse("1e100"), "floating point `1e100`"},
      {json::parse("-0.1"), "floating point `-0.1`"},
      {json("a\"b\n"), "string \"a\\\"b\\n\""},
      {json::array(), "sequence"},
      {json::array({1, 2}), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.text) << c.value.dump();
}

TEST(CommandArgs, GivesTheMissingKeyBytesAndTypeTexts) {
  struct Case {
    InvokePayload payload;
    std::string error;  // empty: the string is read
  };
  const std::string missing =
      "invalid args `name` for command `greet`: command greet missing required key name";
  const std::string type = "invalid args `name` for command `greet`: invalid type: ";
  // A payload that is not an object counts as one without the key, and the key's case matters:
  // "Name" does not satisfy "name". Bytes get a text of their own. Null is a type error here,
  // since a required string has no absent form.
  const std::vector<Case> cases = {
      {json::object(), missing},
      {json{{"Name", "Ada"}}, missing},
      {json::array({"Ada"}), missing},
      {json("Ada"), missing},
      {json(nullptr), missing},
      {std::vector<std::uint8_t>{1, 2, 3},
       "invalid args `name` for command `greet`: command greet expected a value for key name but "
       "the IPC call "
       "used a bytes payload"},
      {json{{"name", 5}}, type + "integer `5`, expected a borrowed string"},
      {json{{"name", nullptr}}, type + "null, expected a borrowed string"},
      {json{{"name", true}}, type + "boolean `true`, expected a borrowed string"},
      {json{{"name", 1.5}}, type + "floating point `1.5`, expected a borrowed string"},
      {json{{"name", json::array()}}, type + "sequence, expected a borrowed string"},
      {json{{"name", json::object()}}, type + "map, expected a borrowed string"},
      {json{{"name", "Ada"}, {"other", 1}}, ""},
  };
  for (const auto& c : cases) {
    // The reader is a temporary and gone after this line, but the payload it read stays alive in
    // the table while the result is compared.
    auto name = CommandArgs("greet", c.payload).string("name");
    if (c.error.empty()) {
      ASSERT_TRUE(name.has_value());
      EXPECT_EQ(*name, "Ada");
    } else {
      ASSERT_FALSE(name.has_value()) << c.error;
      EXPECT_EQ(name.error().display(), c.error);
    }
  }
}

TEST(CommandArgs, OptionalArgumentsTreatNullAsAbsentButStillRefuseBytes) {
  json payload = {{"language", nullptr}, {"kind", "installed"}, {"version", 3}};
  CommandArgs args("show_update_notification", payload);
  EXPECT_EQ(args.optional_string("language").value(), std::nullopt);
  EXPECT_EQ(args.optional_string("absent").value(), std::nullopt);
  EXPECT_EQ(args.optional_string("kind").value(), std::optional<std::string_view>("installed"));
  // The optional reader says "a string" where the required one says "a borrowed string"; the two
  // texts are not interchangeable.
  EXPECT_EQ(args.optional_string("version").error().display(),
            "invalid args `version` for command `show_update_notification`: invalid type: integer "
            "`3`, expected a "
            "string");
  // Even an empty byte vector is a bytes payload: the kind of payload decides, not its length, so
  // the key is not simply reported as absent.
  InvokePayload bytes = std::vector<std::uint8_t>{};
  EXPECT_EQ(CommandArgs("c", bytes).optional_string("k").error().kind,
            ArgError::Kind::kBytesPayload);
}

TEST(CommandArgs, ReadsObjectsAndNamesMissingState) {
  json payload = {{"request", {{"client_id", "x"}}}, {"bad", "text"}};
  CommandArgs args("start_google_oauth", payload);
  EXPECT_EQ(args.object("request")->get().at("client_id"), "x");
  // The second argument only supplies the wording after "expected". The cause holds the part of
  // the message that follows the "invalid args" prefix.
  EXPECT_EQ(args.object("bad", "struct GoogleAuthRequest").error().cause,
            "invalid type: string \"text\", expected struct GoogleAuthRequest");
  // The first name is the argument and the second the state type. The payload has no "manager"
  // key, and the message does not complain about that.
  auto missing = args.missing_state("manager", "AuthManager");
  EXPECT_EQ(missing.display(),
            "invalid args `manager` for command `start_google_oauth`: state `AuthManager` is not "
            "managed");
}

}  // namespace
}  // namespace murmurscope::shell

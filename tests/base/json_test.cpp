/*
 * Checks the strict JSON parsers, which refuse input a lenient parser would accept, and the exact
 * text written for numbers and strings.
 */
#include "base/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace murmurscope::base {
namespace {

// Equal values do not excuse a repeated key. The same key is fine in nested or sibling objects, as
// the last line shows.
TEST(JsonStrict, RefusesDuplicateKeysAtAnyDepth) {
  EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_json_strict(R"({"x":{"b":1,"b":1}})"));
  EXPECT_FALSE(parse_json_strict(R"([{"k":1,"k":1}])"));
  EXPECT_TRUE(parse_json_strict(R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})"));
}

TEST(JsonStrict, RefusesTrailingGarbageButAllowsWhitespace) {
  EXPECT_TRUE(parse_json_strict("{\"token\":\"t\"}  \n"));
  EXPECT_FALSE(parse_json_strict("{\"token\":\"t\"} x"));
  EXPECT_FALSE(parse_json_strict(""));
}

// A parser that sorts its keys would put "a" first.
TEST(JsonStrict, OrderedKeepsKeyOrder) {
  auto doc = parse_ordered_json_strict(R"({"z":1,"a":2})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->dump(), R"({"z":1,"a":2})");
}

TEST(JsonDouble, ShortestRoundTripForms) {
  struct Case {
    double value;
    const char* text;
  };
  // The neighbouring powers fix where the notation changes: 1e15 is written out but 1e16 is not,
  // and 0.00001 is but 0.000001 is not.
  const Case cases[] = {
      {1.0, "1.0"},         {0.1, "0.1"},
      {-0.0, "-0.0"},       {0.0, "0.0"},
      {123.456, "123.456"}, {1e15, "1000000000000000.0"},
      {1e16, "1e16"},       {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},   {0.00001, "0.00001"},
      {0.000001, "1e-6"},   {1.2345e21, "1.2345e21"},
      {3.14, "3.14"},       {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_double(c.value), c.text) << c.text;
  // JSON has no number for these.
  EXPECT_EQ(format_json_double(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(format_json_double(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
  std::string out;
  append_json_string(out, "a\"b\\c\n\x01\xc3\xa9");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\xc3\xa9\"");
}

}  // namespace
}  // namespace murmurscope::base

/*
 * Pins the results of the small text helpers in the base library: Base64, whole-number parsing,
 * semantic versions, UUIDs, UTC timestamps and debug quoting. The tests hand literal inputs to the
 * functions and compare with literal outputs, and refused input shows up as an empty optional
 * rather than an exception. They share no state, so they can run alone or in any order.
 */
#include <regex>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/error.h"
#include "base/semver.h"
#include "base/time_format.h"
#include "base/uuid.h"
#include "base/whole_number.h"

namespace murmurscope::base {
namespace {

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  // The lengths cover the padding cases: one byte over a group of three gives two "=" signs, two
  // bytes give one, and a full group gives none.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
  // "Zh==" and "Zm9=" carry bits past the last byte: another spelling of "f" and "fo".
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!", "=Zm9", "Zh==", "Zm9="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(WholeNumber, DigitsOnlyWithinTheType) {
  EXPECT_EQ(parse_whole_number<unsigned>("65535"), 65535U);
  EXPECT_EQ(parse_whole_number<unsigned>("007"), 7U);
  EXPECT_EQ(parse_whole_number<unsigned char>("ff", 16), 255);
  EXPECT_EQ(parse_whole_number<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "-1", "+1", " 1", "1 ", "1.0", "1,0", "0x10", "1e3"}) {
    EXPECT_EQ(parse_whole_number<int>(bad), std::nullopt) << bad;
  }
  // One past the largest value of the type: 2^64 for 64 bits and 256 for unsigned char. Such input
  // is refused, not wrapped to 0.
  EXPECT_EQ(parse_whole_number<std::uint64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_whole_number<unsigned char>("256"), std::nullopt);
}

TEST(SemVer, ParsesAndOrdersByPrecedence) {
  auto v = SemVer::parse("2.3.6");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->to_string(), "2.3.6");
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "2.3.6",
                           "2.3.10",      "10.0.0"};
  // Comparing neighbours is enough, as the order is transitive. "beta.2" before "beta.11" and
  // "2.3.6" before "2.3.10" fail if numbers are compared as text.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(*SemVer::parse(ordered[i]), *SemVer::parse(ordered[i + 1])) << ordered[i];
  }
  EXPECT_EQ(*SemVer::parse("1.0.0+build.1"), *SemVer::parse("1.0.0"));
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

TEST(Uuid, IsVersionFourAndUnique) {
  // The fixed 4 is the version digit; [89ab] is the two variant bits 10 followed by two free bits.
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string a = uuid_v4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, uuid_v4());
}

TEST(TimeFormat, Rfc3339InUtc) {
  auto when =
      std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456));
  EXPECT_EQ(format_utc_rfc3339(when), "2023-11-14T22:13:20.123456Z");
  EXPECT_EQ(format_utc_rfc3339(when, 3), "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(unix_millis(when), 1'700'000'000'123);
}

TEST(ErrorHelpers, DebugQuoteEscapes) {
  EXPECT_EQ(debug_quote("a\"b\n"), "\"a\\\"b\\n\"");
  EXPECT_EQ(debug_variant("Http", "timed out"), "Http(\"timed out\")");
}

}  // namespace
}  // namespace murmurscope::base

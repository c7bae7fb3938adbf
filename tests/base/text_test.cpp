/*
 * Checks the UTF-8 and ASCII text helpers against byte sequences at the edges of the encoding. One
 * table holds malformed input and one well-formed input, and each row goes through validation,
 * replacement and, depending on the table, trimming or decoding and re-encoding, so the helpers
 * are held to one shared idea of what is well formed. The later tests cover Unicode white space
 * and case changes that must leave non-ASCII bytes alone.
 */
#include "base/text.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace murmurscope::base {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

std::string fffd(int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += kFffd;
  return out;
}

// Malformed input, and what each caller sees: refusal, one U+FFFD per maximal ill-formed
// subsequence, and a trim that never takes the bytes away.
TEST(Utf8, MalformedInputIsRefusedOrReplacedTheSameWayEverywhere) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string replaced;
  };
  // The number of replacements shows where a sequence breaks. E0 must be followed by A0 to BF, so
  // in E0 80 AF the lead stands alone and the two continuation bytes count separately, three in
  // total. E2 82 is a correct start of a three-byte character, so the pair counts once.
  const Case cases[] = {
      {"lone continuation", "a\x80z", "a" + fffd(1) + "z"},
      {"lead byte C0", "\xC0\xAF", fffd(2)},
      {"overlong two bytes", "\xC1\xBF", fffd(2)},
      {"overlong three bytes", "\xE0\x80\xAF", fffd(3)},
      {"overlong space", "\xC0\xA0", fffd(2)},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", fffd(4)},
      {"surrogate", "\xED\xA0\x80", fffd(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd(4)},
      {"lead byte F5", "\xF5\x80", fffd(2)},
      {"byte FF", "\xFF", fffd(1)},
      {"truncated three bytes", "\xE2\x82", fffd(1)},
      {"truncated four bytes", "x\xF0\x9F\x98", "x" + fffd(1)},
      {"truncated then ASCII", "\xE2\x82z", fffd(1) + "z"},
      {"two truncated in a row", "\xE2\x82\xE2\x82", fffd(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(is_valid_utf8(c.bytes));
    EXPECT_EQ(to_valid_utf8(c.bytes), c.replaced);
    EXPECT_TRUE(is_valid_utf8(c.replaced));
    std::string padded = " " + c.bytes + " ";
    EXPECT_EQ(trim_white_space(padded), c.bytes);
  }
}

TEST(Utf8, WellFormedTextDecodesAndPassesUnchanged) {
  struct Case {
    std::string bytes;
    char32_t first;
    std::size_t length;
  };
  // Rows sit at the limits: 80, 800 and 10000 are the first code points needing two, three and
  // four bytes, D7FF and E000 enclose the surrogates, and 10FFFF is the last code point.
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9t\xC3\xA9", 0xE9, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBD", 0xFFFD, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_TRUE(is_valid_utf8(c.bytes));
    EXPECT_EQ(to_valid_utf8(c.bytes), c.bytes);
    auto decoded = decode_utf8(c.bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->value, c.first);
    EXPECT_EQ(decoded->length, c.length);
    std::string encoded;
    append_utf8(encoded, c.first);
    EXPECT_EQ(encoded, c.bytes.substr(0, c.length));
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_FALSE(decode_utf8("abc", 3).has_value());
  std::string out;
  // Neither value can be encoded, so each call appends U+FFFD, which keeps the output valid.
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, fffd(2));
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\n tok \r"), "tok");
  EXPECT_EQ(trim_white_space("\u00a0\u2003tok\u3000\u2029"), "tok");
  EXPECT_EQ(trim_white_space("\u200btok"), "\u200btok");  // zero-width space is not white space
  EXPECT_EQ(trim_white_space("a b"), "a b");
  EXPECT_EQ(trim_white_space("\xff "), "\xff");
  EXPECT_EQ(trim_white_space("\u1680\u205ftok\u0085"), "tok");
  EXPECT_EQ(trim_white_space(" \xA0"), "\xA0");  // a lone continuation byte, not U+00A0
  EXPECT_TRUE(is_blank(" \u0085 "));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" \xC0\xA0 "));  // an overlong space is malformed, not blank
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_TRUE(is_valid_utf8("\xc3\xa9"));
}

TEST(AsciiCase, ChangesOnlyAsciiLettersWhateverTheLocale) {
  EXPECT_EQ(to_lower_ascii("Text/HTML; Charset=UTF-8"), "text/html; charset=utf-8");
  EXPECT_EQ(to_lower_ascii("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
  EXPECT_EQ(to_lower_ascii('Z'), 'z');
  EXPECT_EQ(to_lower_ascii('['), '[');
  EXPECT_TRUE(equals_ignoring_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Content-Type", "Content-Typ"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\xA9", "\xC3\x89"));
  // "@" is 40 and "`" is 60 in hex, 20 apart like "A" and "a", so folding by that bit alone would
  // make them equal.
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));
}

}  // namespace
}  // namespace murmurscope::base

#include "log_pipeline/outside_text.h"

#include <string>

#include <gtest/gtest.h>

namespace murmurscope::log_pipeline {
namespace {

TEST(OutsideText, EscapesControlCharactersAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain|command", "plain|command"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
      {"caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6"},
      {"", ""},
  };
  for (const auto& [text, safe] : cases) EXPECT_EQ(outside_text(text), safe) << text;
}

TEST(OutsideText, LongTextsAreCutOnAWholeCharacterWithTheirLength) {
  EXPECT_EQ(outside_text(std::string(10, 'x'), 10), std::string(10, 'x'));
  EXPECT_EQ(outside_text(std::string(11, 'x'), 10), std::string(10, 'x') + "\u2026 (11 bytes)");
  // "é" is two bytes: a cut inside it keeps the whole character out.
  EXPECT_EQ(outside_text("abcdefghi\xc3\xa9z", 10), "abcdefghi\u2026 (12 bytes)");

  // A forged line with megabytes of name stays one bounded line.
  std::string forged = "x\n2026-01-01 00:00:00.000000 ERROR forged" + std::string(3 << 20, 'y');
  std::string safe = outside_text(forged);
  EXPECT_EQ(safe.find('\n'), std::string::npos);
  EXPECT_LT(safe.size(), kOutsideTextLimit + 64);
  EXPECT_NE(safe.find(std::to_string(forged.size()) + " bytes"), std::string::npos);
}

}  // namespace
}  // namespace murmurscope::log_pipeline

#include "log_pipeline/outside_text.h"

#include <string>

#include <gtest/gtest.h>

namespace murmurscope::log_pipeline {
namespace {

TEST(OutsideText, LongTextsAreCutOnAWholeCharacterWithTheirLength) {
  EXPECT_EQ(outside_text(std::string(10, 'x'), 10), std::string(10, 'x'));
  EXPECT_EQ(outside_text("a\nb"), "a\nb");
  EXPECT_EQ(outside_text(std::string(11, 'x'), 10), std::string(10, 'x') + "\u2026 (11 bytes)");
  // "é" is two bytes: a cut inside it keeps the whole character out.
  EXPECT_EQ(outside_text("abcdefghi\xc3\xa9z", 10), "abcdefghi\u2026 (12 bytes)");

  // Megabytes of name stay one bounded piece of a line (the formatter escapes it).
  std::string forged = "x\n2026-01-01 00:00:00.000000 ERROR forged" + std::string(3 << 20, 'y');
  std::string safe = outside_text(forged);
  EXPECT_LT(safe.size(), kOutsideTextLimit + 64);
  EXPECT_NE(safe.find(std::to_string(forged.size()) + " bytes"), std::string::npos);
}

}  // namespace
}  // namespace murmurscope::log_pipeline

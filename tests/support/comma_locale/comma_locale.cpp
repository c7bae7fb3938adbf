// Linked into a test program, this runs the whole program in the locale that
// MURMURSCOPE_TEST_LOCALE names (ctest's "…InACommaLocale" run sets de_DE.UTF-8): the C locale of
// the process is set before the first test, as GTK's start-up sets the user's in the program.
// Without the variable nothing changes.
#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace murmurscope::test_support {
namespace {

class TestLocale final : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* wanted = std::getenv("MURMURSCOPE_TEST_LOCALE");
    if (!wanted || !*wanted) return;
    ASSERT_NE(std::setlocale(LC_ALL, wanted), nullptr)
        << "the locale " << wanted << " is not installed: scripts/setup generates it";
    // The point of the run: a locale whose decimal separator is not '.'.
    ASSERT_STRNE(std::localeconv()->decimal_point, ".") << wanted;
  }
};

[[maybe_unused]] const ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new TestLocale);

}  // namespace
}  // namespace murmurscope::test_support

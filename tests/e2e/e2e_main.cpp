// The end-to-end tests' entry: the private network and mounts come first, while the process has
// one thread, then GoogleTest.
#include <gtest/gtest.h>

#include "e2e/support/isolation.h"

int main(int argc, char** argv) {
  // A failure is reported by every test's set-up, so that the listing of the tests still works.
  (void)murmurscope::e2e::enter_isolation();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

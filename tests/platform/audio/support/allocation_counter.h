// Counts heap allocations made on the calling thread while a scope is open. The global
// operator new of the test binary is replaced in allocation_counter.cpp; link it once.
#pragma once

#include <cstddef>

namespace murmurscope::test_support {

class AllocationScope {
 public:
  AllocationScope();
  ~AllocationScope();
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;
  std::size_t allocations() const;

 private:
  std::size_t start_;
  bool outer_;
};

}  // namespace murmurscope::test_support

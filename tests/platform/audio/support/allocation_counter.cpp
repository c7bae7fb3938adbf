/*
 * Replaces the program's global operator new and delete with malloc and free, and counts
 * allocations per thread while a scope is open. The count is not reset between scopes: a scope
 * keeps the value it found at its start and reports the difference, so nested scopes share one
 * counter.
 */
#include "platform/audio/support/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local std::size_t allocation_count = 0;

void* allocate(std::size_t size) {
  if (counting) ++allocation_count;
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // asks for one byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace murmurscope::test_support {

AllocationScope::AllocationScope() : start_(allocation_count), outer_(!counting) {
  counting = true;
}
AllocationScope::~AllocationScope() {
  // An inner scope leaves counting on for the scope around it.
  if (outer_) counting = false;
}
std::size_t AllocationScope::allocations() const { return allocation_count - start_; }

}  // namespace murmurscope::test_support

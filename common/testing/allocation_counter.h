// Counts the allocations a thread makes while it asks for counting (tests
// and benchmarks that promise no allocation per picture). Replaces the
// global operator new and delete: include it in exactly one source file of
// a program.
#pragma once

#include <cstdlib>
#include <new>

namespace pelora::testing {

inline thread_local bool t_countAllocations = false;
inline thread_local long t_allocations = 0;

// Counts this thread's allocations from construction to `count()`.
class AllocationCount {
 public:
  AllocationCount() {
    t_allocations = 0;
    t_countAllocations = true;
  }
  ~AllocationCount() { t_countAllocations = false; }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  // Stops counting and answers the count.
  long count() {
    t_countAllocations = false;
    return t_allocations;
  }
};

}  // namespace pelora::testing

void* operator new(size_t n) {
  if (pelora::testing::t_countAllocations) ++pelora::testing::t_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (pelora::testing::t_countAllocations) ++pelora::testing::t_allocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Kept out of line: inlined into a caller, the compiler would see a pointer
// from operator new handed to free and warn of a mismatch that is not one
// (both sides here use malloc and free).
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept { std::free(p); }

#include "xcfg/testing/failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

// The countdown must be global: operator new has no other place to find it.
long allocationsLeft = -1;
bool failed = false;

}  // namespace

namespace kv::testing {

void failAllocationAfter(long n) {
  allocationsLeft = n;
  failed = false;
}
bool allocationFailed() { return failed; }

}  // namespace kv::testing

void* operator new(std::size_t size) {
  if (allocationsLeft == 0) {
    failed = true;
    throw std::bad_alloc();
  }
  if (allocationsLeft > 0) --allocationsLeft;
  void* p = std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

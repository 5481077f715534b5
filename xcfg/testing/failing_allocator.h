// A replacement of the global operator new for a test program, and so for every library it
// loads, that can be told to fail one allocation.
#pragma once

namespace kv::testing {

// The allocation after `n` more succeeded throws std::bad_alloc; negative: none fails.
void failAllocationAfter(long n);
// Whether the allocation that was set to fail has been reached (and failed).
bool allocationFailed();

}  // namespace kv::testing

// Host allocation faults for tests: the test programs replace the global allocation functions,
// so the k-th next allocation of a kind can be made to fail. Every form goes through malloc so
// that allocation and release always match.
#pragma once

namespace vvtest {

// The k-th next non-throwing allocation (new (std::nothrow)) returns null; k <= 0 disarms.
void fail_nth_nothrow_new(int k);
// The k-th next throwing allocation (plain new and new[]) raises std::bad_alloc; k <= 0 disarms.
void fail_nth_throwing_new(int k);

}  // namespace vvtest

# The tests that need far more memory than the others, by program and name, with their peak
# resident size (the builds where it is largest). CTest includes this file after it has listed the
# programs' tests: each gets the lock large_memory, so no two of them run at once, and the label
# large_memory; scripts/jobs.sh leaves room for the largest beside the other jobs. A name listed
# here that its program no longer has stops the test run, so a renamed test keeps its lock.
set(vv_large_memory_tests
    # 4.2 GB under ThreadSanitizer: every allocation of the sweep's fault points, shadowed.
    fault_sweep_test FaultSweep.RaggedArraySelfCheck
    # 1.9 GB and 1.3 GB under ThreadSanitizer: the executable's fills on every CPU, four files.
    fills_test Executable.FiveLinesAndFourFilesWithTheExpectedContents
    fills_test Executable.NpyFilesHoldTheNdarrayFilesNumbers
    # 1.5 GB under AddressSanitizer: a block of 1024 fibres, each with its guarded stack.
    hostgpu_unit HostGpu.BarriersHoldEveryThreadUntilAllArrive
    # 8 GiB mapped (2 MiB of pages, aliased): 55 MB in physical memory, but 8.2 GB resident as the
    # kernel counts it, which makes it the out-of-memory killer's first choice when memory is short.
    dops_test HugeBuffers.NearlyTwoToThe31ElementsAreIndexedIn64BitsInHostOrder)

while(vv_large_memory_tests)
  list(POP_FRONT vv_large_memory_tests program test)
  if(NOT DEFINED ${program}_TESTS)
    continue()  # a program of another directory, or not built in this configuration
  endif()
  list(FIND ${program}_TESTS "${test}" found)  # CTest runs this without the policy of IN_LIST
  if(found EQUAL -1)
    # HugeBuffers is built for the host backend alone, and not under ThreadSanitizer.
    if(NOT test MATCHES "^HugeBuffers\\.")
      message(FATAL_ERROR "${program} has no test ${test}: mend tests/large_memory_tests.cmake")
    endif()
    continue()
  endif()
  set_tests_properties(${test} PROPERTIES RESOURCE_LOCK large_memory LABELS large_memory)
endwhile()

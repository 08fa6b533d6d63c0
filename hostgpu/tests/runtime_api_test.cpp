// The runtime's calls beyond memory and launches: versions, configuration hints, limits, stream
// order (callbacks, host functions, event waits), stream-ordered allocation, occupancy, launches
// through cudaLaunchKernel, device asserts and traps, the rounding intrinsics, clocks, scoped
// atomics and the grid group.
#undef NDEBUG  // the device asserts' tests need them on, whatever the build type
#include <cassert>

#include <cooperative_groups.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

// C linkage keeps the name unmangled, so the linker can match this declaration with a definition
// in a file compiled as C.
extern "C" int c_runtime_round_trip(int value);  // c_linkage_test.c

namespace {

using namespace hostgpu_test;
namespace cg = cooperative_groups;

// A known answer: what a call gave, and what it should give.
template <class T>
struct known {
  // Printed when a row fails, since the rows are checked in one loop and the line number alone
  // would not tell them apart.
  const char* name;
  // got is computed while the table is being built, so all calls of a table have run before its
  // first expectation is checked.
  T got, expected;
};

// Comparing bit patterns is stricter than comparing floats: 0 and -0 differ, and neighbouring
// values cannot pass as equal. The copy through memcpy avoids reading a float through an integer
// pointer, which the language does not allow.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
// The overload for doubles, so the two checking loops read alike and the type of the row picks the
// width.
uint64_t bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

// Known answers in each mode: 1 + 2^-24 lies halfway between 1 and the next float (ties to even
// give 1), 1/3 is inexact, -1/3 rounds the other way for ru and rd.
TEST(RoundingIntrinsics, EachModeRoundsAsStated) {
  // tiny is half the spacing of floats just above 1, so 1 + 2 * tiny is the next float after 1.
  // third_rz and third_ru are the two neighbouring floats that enclose 1/3. Six hex digits hold 24
  // bits and a float's fraction has 23, so the last digit moves in steps of two.
  const float tiny = std::ldexp(1.0f, -24), third_rz = 0x1.555554p-2f, third_ru = 0x1.555556p-2f;
  using float_case = known<float>;
  // Inputs are picked so that the modes disagree. The square of 1 + 2^-23 lies just above 1 +
  // 2^-22, so down and nearest give 1 + 4 * tiny and up gives 1 + 6 * tiny. From 2^24 on, floats
  // are 2 apart, so 2^24 + 1 must go to 16777216 or 16777218. On overflow, up gives infinity while
  // toward zero stops at the largest finite float.
  const float_case floats[] = {
      {"fadd_rn tie to even", __fadd_rn(1.0f, tiny), 1.0f},
      {"fadd_ru", __fadd_ru(1.0f, tiny), 1.0f + 2 * tiny},
      {"fadd_rd", __fadd_rd(1.0f, tiny), 1.0f},
      {"fadd_rz negative", __fadd_rz(-1.0f, -tiny), -1.0f},
      {"fadd_rd negative", __fadd_rd(-1.0f, -tiny), -1.0f - 2 * tiny},
      {"fsub_ru", __fsub_ru(1.0f, -tiny), 1.0f + 2 * tiny},
      {"fdiv_rn", __fdiv_rn(1.0f, 3.0f), third_ru},  // 1/3 = 0x1.5555555...p-2: nearest is up
      {"fdiv_rz", __fdiv_rz(1.0f, 3.0f), third_rz},
      {"fdiv_ru", __fdiv_ru(1.0f, 3.0f), third_ru},
      {"fdiv_rd negative", __fdiv_rd(-1.0f, 3.0f), -third_ru},
      {"fdiv_ru negative", __fdiv_ru(-1.0f, 3.0f), -third_rz},
      {"frcp_ru", __frcp_ru(3.0f), third_ru},
      {"fmul_ru", __fmul_ru(1.0f + 2 * tiny, 1.0f + 2 * tiny), 1.0f + 6 * tiny},  // 1 + 2^-22 + 2^-46
      {"fmul_rd", __fmul_rd(1.0f + 2 * tiny, 1.0f + 2 * tiny), 1.0f + 4 * tiny},
      {"fmul_rn", __fmul_rn(1.0f + 2 * tiny, 1.0f + 2 * tiny), 1.0f + 4 * tiny},
      // fma rounds once: (1 + 2^-23)^2 - 1 - 2^-22 is 2^-46 exactly, which a multiply then an add loses.
      {"fmaf_rn single rounding", __fmaf_rn(1.0f + 2 * tiny, 1.0f + 2 * tiny, -1.0f - 4 * tiny), std::ldexp(1.0f, -46)},
      {"fmaf_rz", __fmaf_rz(1.0f, third_ru, -tiny), __fsub_rz(third_ru, tiny)},
      {"fsqrt_ru of 2", __fsqrt_ru(2.0f), 0x1.6a09e8p+0f},
      {"fsqrt_rd of 2", __fsqrt_rd(2.0f), 0x1.6a09e6p+0f},
      {"fsqrt_rn of 2", __fsqrt_rn(2.0f), 0x1.6a09e6p+0f},
      {"int2float_rz of 2^24 + 1", __int2float_rz(16777217), 16777216.0f},
      {"int2float_ru of 2^24 + 1", __int2float_ru(16777217), 16777218.0f},
      {"double2float_rd of 1/3", __double2float_rd(1.0 / 3.0), third_rz},
      {"double2float_ru of 1/3", __double2float_ru(1.0 / 3.0), third_ru},
      {"fadd_ru overflow", __fadd_ru(3.4e38f, 3.4e38f), INFINITY},
      {"fadd_rz no overflow", __fadd_rz(3.4e38f, 3.4e38f), 0x1.fffffep+127f},
  };
  // The value is printed along with the name, as the compared bit patterns are hard to read as
  // floats.
  for (const auto& c : floats) EXPECT_EQ(bits(c.got), bits(c.expected)) << c.name << ": " << c.got;

  // The same role as tiny for doubles, whose spacing above 1 is 2^-52: half a step, hence a tie
  // when added to 1.
  const double dtiny = std::ldexp(1.0, -53);
  using double_case = known<double>;
  // 1/3 falls the other way than for floats: the nearest double lies below it. Rounding down or
  // toward zero therefore gives the plain quotient 1.0 / 3.0, and rounding up gives the double
  // after it. The fma row leaves 2^-104, the square of 2^-52, which a separately rounded product
  // would have dropped.
  const double_case doubles[] = {
      {"dadd_rn tie to even", __dadd_rn(1.0, dtiny), 1.0},
      {"dadd_ru", __dadd_ru(1.0, dtiny), 1.0 + 2 * dtiny},
      {"dsub_rd", __dsub_rd(1.0, dtiny), 1.0 - dtiny},  // below 1 the spacing halves: exact
      {"dmul_rz", __dmul_rz(1.0 + 2 * dtiny, 1.0 + 2 * dtiny), 1.0 + 4 * dtiny},
      {"ddiv_ru", __ddiv_ru(1.0, 3.0), std::nextafter(1.0 / 3.0, 1.0)},
      {"ddiv_rd", __ddiv_rd(1.0, 3.0), 1.0 / 3.0},
      {"drcp_rz", __drcp_rz(3.0), 1.0 / 3.0},
      {"fma_rn", __fma_rn(1.0 + 2 * dtiny, 1.0 + 2 * dtiny, -1.0 - 4 * dtiny), std::ldexp(1.0, -104)},
      // The nearest double to the square root of 2 lies above it.
      {"dsqrt_ru of 2", __dsqrt_ru(2.0), std::sqrt(2.0)},
      {"dsqrt_rd of 2", __dsqrt_rd(2.0), std::nextafter(std::sqrt(2.0), 0.0)},
      {"ll2double_rz of 2^53 + 1", __ll2double_rz((1LL << 53) + 1), 9007199254740992.0},
      {"ll2double_ru of 2^53 + 1", __ll2double_ru((1LL << 53) + 1), 9007199254740994.0},
  };
  for (const auto& c : doubles) EXPECT_EQ(bits(c.got), bits(c.expected)) << c.name << ": " << c.got;

  // Conversions to integers: the mode's rounding, saturation at the limits, NaN as CUDA gives it.
  using int_case = known<long long>;
  // long long holds the int, unsigned and 64-bit signed answers in one table. Ties go to the even
  // integer, so 2.5 gives 2 and 3.5 gives 4. NaN gives 0 for a 32-bit result but the smallest
  // value for a 64-bit one. Doubles near 1e18 are 128 apart, so adding 512 there is exact.
  const int_case ints[] = {
      {"float2int_rn 2.5", __float2int_rn(2.5f), 2},
      {"float2int_rn 3.5", __float2int_rn(3.5f), 4},
      {"float2int_rz -2.7", __float2int_rz(-2.7f), -2},
      {"float2int_ru -2.7", __float2int_ru(-2.7f), -2},
      {"float2int_rd -2.2", __float2int_rd(-2.2f), -3},
      {"float2int_ru 2.2", __float2int_ru(2.2f), 3},
      {"float2int_rn saturates", __float2int_rn(3e9f), 2147483647},
      {"float2int_rn saturates low", __float2int_rn(-3e9f), -2147483647LL - 1},
      {"float2int_rn NaN", __float2int_rn(NAN), 0},
      {"float2uint_rn negative", __float2uint_rn(-5.0f), 0},
      {"float2uint_ru 4e9", __float2uint_ru(4e9f), 4000000000LL},
      {"float2uint_rz saturates", __float2uint_rz(5e9f), 4294967295LL},
      {"double2int_rd -0.5", __double2int_rd(-0.5), -1},
      {"double2int_rn -0.5", __double2int_rn(-0.5), 0},
      {"double2ll_ru 1e18 + 0.5", __double2ll_ru(1e18 + 512.0), 1000000000000000512LL},
      {"double2ll_rn NaN", __double2ll_rn(NAN), -9223372036854775807LL - 1},
      {"float2ll_rz saturates", __float2ll_rz(1e19f), 9223372036854775807LL},
      {"double2uint_rd 7.9", __double2uint_rd(7.9), 7},
  };
  for (const auto& c : ints) EXPECT_EQ(c.got, c.expected) << c.name;
  // The unsigned 64-bit conversions stand outside the table because their largest answer, 2^64 -
  // 1, does not fit in a long long.
  EXPECT_EQ(__float2ull_ru(1.5f), 2ull);
  EXPECT_EQ(__double2ull_rz(-1.0), 0ull);
  // 2e19 is above 2^64 - 1, about 1.8e19, so the result saturates.
  EXPECT_EQ(__double2ull_rn(2e19), 18446744073709551615ull);
  // The caller's own rounding mode is left as it was.
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

// Known answers of the bit intrinsics and of CUDA's extra math functions.
TEST(DeviceIntrinsics, BitsHalvesAndCudasMathFunctions) {
  using int_case = known<long long>;
  // For __byte_perm, selector digits 0 to 3 pick bytes of the first word and 4 to 7 bytes of the
  // second, the lowest digit giving the lowest byte: 0x0415 picks 55, 11, 44 and 00, hence
  // 0x00441155. The halving adds must not overflow on the way, and they round down unless the name
  // has an r: (-3 + 0) / 2 gives -2, or -1 with rounding up.
  const int_case ints[] = {
      {"__float_as_int", __float_as_int(1.0f), 0x3F800000},
      {"__float_as_uint of -0", __float_as_uint(-0.0f), 0x80000000LL},
      {"__double_as_longlong", __double_as_longlong(2.0), 0x4000000000000000LL},
      {"__double2hiint", __double2hiint(-2.0), int(0xC0000000u)},
      {"__double2loint", __double2loint(__longlong_as_double(0x0123456789ABCDEFLL)), int(0x89ABCDEFu)},
      {"__byte_perm identity", __byte_perm(0x33221100u, 0x77665544u, 0x3210), 0x33221100},
      {"__byte_perm from y", __byte_perm(0x33221100u, 0x77665544u, 0x7654), 0x77665544},
      {"__byte_perm mixed", __byte_perm(0x33221100u, 0x77665544u, 0x0415), 0x00441155},
      {"__hadd", __hadd(2147483647, 2147483647), 2147483647},
      {"__rhadd", __rhadd(-3, 0), -1},
      {"__hadd negative", __hadd(-3, 0), -2},
      {"__uhadd", __uhadd(4294967295u, 4294967295u), 4294967295LL},
      {"__urhadd", __urhadd(4294967295u, 0u), 2147483648LL},
      {"__sad", __sad(-5, 7, 100u), 112},
      {"__usad", __usad(3u, 10u, 1u), 8},
      {"__mul64hi", __mul64hi(-1, 1), -1},
      {"__umul64hi", static_cast<long long>(__umul64hi(1ull << 63, 4)), 2},
      {"__brevll", static_cast<long long>(__brevll(1)), static_cast<long long>(1ull << 63)},
  };
  for (const auto& c : ints) EXPECT_EQ(c.got, c.expected) << c.name;
  // 0x40490FDB is the bit pattern of the float nearest to pi.
  EXPECT_EQ(__int_as_float(0x40490FDB), 3.14159274f);
  EXPECT_EQ(__hiloint2double(0x40000000, 0), 2.0);
  using real_case = known<double>;
  // Exact equality is meant here: multiples of a half must give exact results, which sin(pi * x)
  // with a rounded pi would miss. A double as large as 1e300 is an even integer, so its cospi is
  // 1. The norms use whole-number lengths, such as 4 + 9 + 36 = 49 for 7.
  const real_case reals[] = {
      {"sinpi(1) is an exact zero", sinpi(1.0), 0.0},
      {"sinpi(0.5)", sinpi(0.5), 1.0},
      {"sinpi(-2.5)", sinpi(-2.5), -1.0},
      {"cospi(1)", cospi(1.0), -1.0},
      {"cospi(0.5)", cospi(0.5), 0.0},
      {"cospi(1e300)", cospi(1e300), 1.0},
      {"sinpif(0.25f)", sinpif(0.25f), double(std::sin(0.785398163f))},
      {"rcbrt(8)", rcbrt(8.0), 0.5},
      {"rhypot(3, 4)", rhypot(3.0, 4.0), 0.2},
      {"norm3d", norm3d(2.0, 3.0, 6.0), 7.0},
      {"norm4d", norm4d(1.0, 1.0, 1.0, 1.0), 2.0},
      {"rnorm3df", rnorm3df(2.0f, 3.0f, 6.0f), double(1.0f / 7.0f)},
      {"normcdf(0)", normcdf(0.0), 0.5},
      {"fdividef", fdividef(1.0f, 4.0f), 0.25},
  };
  for (const auto& c : reals) EXPECT_EQ(c.got, c.expected) << c.name;
  // This value is irrational, so it is compared within a tolerance, unlike the table above.
  EXPECT_NEAR(normcdf(1.0), 0.841344746068543, 1e-15);
  // EXPECT_EQ takes 0 and -0 as equal, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit(sinpi(-2.0)));  // sinpi keeps a zero's sign as sin does
  // 3, 4, 12 has length 13, and its first two elements alone have length 5. The rnorm call below
  // with a count of 2 thus also shows that the third element is left out.
  const double v[] = {3.0, 4.0, 12.0};
  EXPECT_EQ(norm(3, v), 13.0);
  EXPECT_EQ(rnorm(2, v), 0.2);
}

// ---- Device asserts and traps ----------------------------------------------------------------

__global__ void assert_kf(int* out, int bad_thread) {
  // Marks that the thread got as far as the assert; the store of 2 after it is reached when the
  // condition holds.
  out[threadIdx.x] = 1;
  assert(int(threadIdx.x) != bad_thread);
  out[threadIdx.x] = 2;
}
// The barrier in front makes the block run as fibers, so the assert fails on a fiber's stack
// rather than in a plain loop over the threads. A bad_thread of -1 matches no thread, and the
// kernel then runs to its end.
__global__ void assert_after_barrier_kf(int* out, int bad_thread) {
  __syncthreads();
  // A string literal is true in a condition, so it does not change the outcome. It puts its words
  // into the expression text that the test looks for in the error line.
  assert(int(threadIdx.x) != bad_thread && "the thread's value");
  out[threadIdx.x] = 2;
}
// The trap sits in block 1, so a launch needs at least two blocks to reach it. This also checks
// that the error line names the right block and not just the first.
__global__ void trap_kf(int* out, int bad_thread) {
  if (int(threadIdx.x) == bad_thread && blockIdx.x == 1) __trap();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 2;  // each block its own elements, as its blocks may run at once
}

// Runs each faulting kernel with thread 5 as the bad one, then checks three things: one error line
// on stderr, the error code, and that the error stays until a reset. A last launch without a bad
// thread shows that kernels run again afterwards.
TEST_F(HostGpu, AFailedAssertOrTrapEndsTheGridWithItsLineAndStickyError) {
  // Sized for the largest case, the trap's 2 blocks of 64 threads. The assert kernels use the
  // first 64 elements. The array outlives the resets in the loop and is used again after each.
  device_array<int> out(128);
  struct fault_case {
    const char* name;
    void (*kernel)(int*, int);
    dim3 grid;
    const char* line;
    cudaError_t error;
  };
  const fault_case cases[] = {
      {"assert in a plain loop", assert_kf, dim3(1),
       "hostgpu: kernel assert_kf: assertion `int\\(threadIdx.x\\) != bad_thread' failed at "
       ".*runtime_api_test.cpp:[0-9]+ "
       "in void .*assert_kf\\(int\\*, int\\) in thread \\(5, 0, 0\\) of block \\(0, 0, 0\\)",
       cudaErrorAssert},
      {"assert on a fiber", assert_after_barrier_kf, dim3(1),
       "hostgpu: kernel assert_after_barrier_kf: assertion `.*the thread's value.*' failed at .*in thread \\(5, 0, "
       "0\\) "
       "of block \\(0, 0, 0\\)",
       cudaErrorAssert},
      {"__trap", trap_kf, dim3(2),
       "hostgpu: kernel trap_kf: __trap\\(\\) in thread \\(5, 0, 0\\) of block \\(1, 0, 0\\)", cudaErrorLaunchFailure},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // The names are compared as pointers. That works because c refers to an element of cases
    // itself, so the pointer is the very one stored there. launch_named is given the kernel's name
    // as text because the error line must carry it, while c.kernel is just a function pointer
    // here.
    hostgpu::launch_named(c.name == cases[0].name   ? "assert_kf"
                          : c.name == cases[1].name ? "assert_after_barrier_kf"
                                                    : "trap_kf",
                          c.kernel, c.grid, dim3(64))(out.ptr, 5);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::ContainsRegex(c.line)) << c.name;
    // One line for the whole grid, however many of its threads were running when it ended.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    // A device fault is sticky: synchronizing returns it, reading it does not clear it, and an
    // unrelated call such as the memset below is refused with it.
    EXPECT_EQ(cudaDeviceSynchronize(), c.error) << c.name;
    EXPECT_EQ(cudaGetLastError(), c.error) << c.name;  // sticky: still there
    EXPECT_EQ(cudaMemset(out.ptr, 0, 4), c.error) << c.name;
    // Without this the next case would meet the previous fault, and the launch after the loop
    // could not succeed.
    hostgpu::testing::reset();
  }
  // With no thread failing the kernels run to the end.
  hostgpu::launch(assert_after_barrier_kf, dim3(1), dim3(64))(out.ptr, -1);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> written = out.to_host();
  // The last launch had one block, so just the first half of the array is its output.
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(written[i], 2) << i;
}

// The kernel lives in a file of its own because assert is turned on or off for a whole translation
// unit, and this one needs it on.
extern "C" int ndebug_assert_launch(int* out);  // ndebug_assert_test.cpp

// The kernel asserts that the thread index is 1000, which is false for its 64 threads. Finding 2
// in each element shows that the condition did not stop any of them.
TEST_F(HostGpu, NdebugTurnsDeviceAssertsOff) {
  device_array<int> out(64);
  EXPECT_EQ(ndebug_assert_launch(out.ptr), cudaSuccess);
  for (int v : out.to_host()) EXPECT_EQ(v, 2);
}

// ---- Stream order --------------------------------------------------------------------------------

struct order_log {
  std::vector<std::string> events;
  // Starts as an error no test expects, so reading cudaSuccess later proves that the callback ran
  // and stored it.
  cudaError_t status = cudaErrorUnknown;
};
void CUDART_CB host_fn(void* data) { static_cast<order_log*>(data)->events.push_back("host function"); }
void CUDART_CB callback(cudaStream_t, cudaError_t status, void* data) {
  auto* log = static_cast<order_log*>(data);
  log->events.push_back("callback");
  log->status = status;
}
// Indexes by thread alone, so a grid of several blocks would have them write the same elements.
// The launches here use one block.
__global__ void fill_kf(int* out, int v) { out[threadIdx.x] = v; }

// Queues a kernel, a host function and a callback on one stream and checks their order through the
// shared log. The second half passes bad flags, a null function and destroyed handles, and checks
// that such calls are refused without running anything.
TEST_F(HostGpu, HostFunctionsAndCallbacksRunInStreamOrder) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  device_array<int> d(32);
  order_log log;
  hostgpu::launch(fill_kf, dim3(1), dim3(32), 0, s)(d.ptr, 7);
  ASSERT_EQ(cudaLaunchHostFunc(s, host_fn, &log), cudaSuccess);
  ASSERT_EQ(cudaStreamAddCallback(s, callback, &log, 0), cudaSuccess);
  // Read before the stream is synchronized, so the test relies on the callback having run by the
  // time cudaStreamAddCallback returns.
  EXPECT_EQ(log.status, cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_THAT(log.events, ::testing::ElementsAre("host function", "callback"));
  EXPECT_EQ(d.to_host()[31], 7);
  cudaEvent_t e = nullptr;
  ASSERT_EQ(cudaEventCreate(&e, cudaEventDisableTiming), cudaSuccess);  // the C++ overload
  ASSERT_EQ(cudaEventRecord(e, s), cudaSuccess);
  // A null stream means the default stream, which can wait for an event recorded on another one.
  EXPECT_EQ(cudaStreamWaitEvent(nullptr, e, 0), cudaSuccess);
  EXPECT_EQ(cudaStreamWaitEvent(s, e), cudaSuccess);
  EXPECT_EQ(cudaStreamWaitEvent(s, e, 5), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamAddCallback(s, callback, &log, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaLaunchHostFunc(s, nullptr, &log), cudaErrorInvalidValue);
  ASSERT_EQ(cudaEventDestroy(e), cudaSuccess);
  EXPECT_EQ(cudaStreamWaitEvent(s, e, 0), cudaErrorInvalidResourceHandle);
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaLaunchHostFunc(s, host_fn, &log), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamAddCallback(s, callback, &log, 0), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(log.events.size(), 2u);  // none of the refused ones ran
  // The refused calls above left an error pending; reading it clears it.
  cudaGetLastError();
}

// A fault does not silence the callback: it still runs, once, and is given the fault as its
// status. The call that adds it returns the same error.
TEST_F(HostGpu, ACallbackAfterAFaultIsGivenTheFault) {
  device_array<int> out(64);
  ::testing::internal::CaptureStderr();
  // Thread 0 of block 1 traps. With 8 threads a block, the indexes stay below 16. The error line
  // is captured and dropped, as another test checks its text.
  hostgpu::launch(trap_kf, dim3(2), dim3(8))(out.ptr, 0);
  ::testing::internal::GetCapturedStderr();
  order_log log;
  EXPECT_EQ(cudaStreamAddCallback(nullptr, callback, &log, 0), cudaErrorLaunchFailure);
  EXPECT_EQ(log.status, cudaErrorLaunchFailure);
  EXPECT_EQ(log.events.size(), 1u);
}

TEST_F(HostGpu, StreamPrioritiesAndFlagsAndTwoDimensionalCallsInStreamOrder) {
  // Neither limit can be 7, so an output the call failed to write would show.
  int least = 7, greatest = 7;
  ASSERT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
  EXPECT_EQ(least, 0);
  EXPECT_EQ(greatest, -1);
  cudaStream_t high = nullptr, clamped = nullptr;
  ASSERT_EQ(cudaStreamCreateWithPriority(&high, cudaStreamNonBlocking, -1), cudaSuccess);
  // Priorities outside the range are brought to its nearest end instead of being refused: -40
  // becomes -1, the highest priority, as lower numbers come first.
  ASSERT_EQ(cudaStreamCreateWithPriority(&clamped, 0, -40), cudaSuccess);
  int priority = 5;
  unsigned flags = 5;
  ASSERT_EQ(cudaStreamGetPriority(high, &priority), cudaSuccess);
  EXPECT_EQ(priority, -1);
  ASSERT_EQ(cudaStreamGetPriority(clamped, &priority), cudaSuccess);
  EXPECT_EQ(priority, -1);
  ASSERT_EQ(cudaStreamGetFlags(high, &flags), cudaSuccess);
  EXPECT_EQ(flags, cudaStreamNonBlocking);
  ASSERT_EQ(cudaStreamGetFlags(nullptr, &flags), cudaSuccess);
  EXPECT_EQ(flags, cudaStreamDefault);
  // A refused creation must leave the handle as it was: clamped still names the earlier stream,
  // which is destroyed through it further down.
  EXPECT_EQ(cudaStreamCreateWithPriority(&clamped, 8, 0), cudaErrorInvalidValue);

  // A 2-D set and copy: 3 rows of 5 bytes, 256 apart on the device, 8 apart on the host.
  void* d = nullptr;
  size_t pitch = 0;
  ASSERT_EQ(cudaMallocPitch(&d, &pitch, 5, 3), cudaSuccess);
  // Clears whole rows up to the pitch, so the byte after the 5 columns in use has a known value.
  // The copy below takes it along.
  ASSERT_EQ(cudaMemset2DAsync(d, pitch, 0, pitch, 3, high), cudaSuccess);
  ASSERT_EQ(cudaMemset2D(d, pitch, 7, 5, 3), cudaSuccess);
  unsigned char host[24];
  std::memset(host, 1, sizeof host);
  // Copies 6 bytes a row, one more than the 7s reach. Each host row of 8 thus holds five 7s, one 0
  // from the padding and two 1s that the copy must not touch.
  ASSERT_EQ(cudaMemcpy2DAsync(host, 8, d, pitch, 6, 3, cudaMemcpyDeviceToHost, high), cudaSuccess);
  for (int row = 0; row < 3; ++row)
    EXPECT_THAT(std::vector<int>(host + 8 * row, host + 8 * row + 8), ::testing::ElementsAre(7, 7, 7, 7, 7, 0, 1, 1));
  // A row wider than the pitch would run into the next row, so the width is refused.
  EXPECT_EQ(cudaMemset2D(d, pitch, 7, pitch + 1, 3), cudaErrorInvalidValue);
  ASSERT_EQ(cudaStreamDestroy(high), cudaSuccess);
  EXPECT_EQ(cudaMemcpy2DAsync(host, 8, d, pitch, 5, 3, cudaMemcpyDeviceToHost, high), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamGetPriority(high, &priority), cudaErrorInvalidResourceHandle);
  ASSERT_EQ(cudaStreamDestroy(clamped), cudaSuccess);
  ASSERT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaInitDevice(0, 0, 0), cudaSuccess);
  EXPECT_EQ(cudaInitDevice(1, 0, 0), cudaErrorInvalidDevice);

  // Identities, devices and event records of streams; the PCI address there and back.
  cudaStream_t a = nullptr, b = nullptr;
  ASSERT_EQ(cudaStreamCreate(&a), cudaSuccess);
  ASSERT_EQ(cudaStreamCreate(&b), cudaSuccess);
  // The default stream's identity is 0, so its variable starts at another value to show that the
  // call wrote it.
  unsigned long long id_a = 0, id_b = 0, id_default = 9;
  ASSERT_EQ(cudaStreamGetId(a, &id_a), cudaSuccess);
  ASSERT_EQ(cudaStreamGetId(b, &id_b), cudaSuccess);
  ASSERT_EQ(cudaStreamGetId(nullptr, &id_default), cudaSuccess);
  EXPECT_NE(id_a, id_b);
  EXPECT_NE(id_a, 0u);
  EXPECT_EQ(id_default, 0u);
  int device = -1;
  ASSERT_EQ(cudaStreamGetDevice(a, &device), cudaSuccess);
  EXPECT_EQ(device, 0);
  cudaEvent_t e = nullptr;
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  EXPECT_EQ(cudaEventRecordWithFlags(e, a, cudaEventRecordExternal), cudaSuccess);
  EXPECT_EQ(cudaEventRecordWithFlags(e, a, 2), cudaErrorInvalidValue);
  ASSERT_EQ(cudaEventDestroy(e), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(a), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(b), cudaSuccess);
  char bus[16] = {};
  ASSERT_EQ(cudaDeviceGetPCIBusId(bus, sizeof bus, 0), cudaSuccess);
  EXPECT_STREQ(bus, "0000:00:00.0");
  device = -1;
  ASSERT_EQ(cudaDeviceGetByPCIBusId(&device, bus), cudaSuccess);
  EXPECT_EQ(device, 0);
  // A well-formed address that belongs to no device and a string that is no address at all give
  // different errors.
  EXPECT_EQ(cudaDeviceGetByPCIBusId(&device, "0000:17:00.0"), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaDeviceGetByPCIBusId(&device, "a bus"), cudaErrorInvalidValue);
  cudaDeviceProp wanted{};
  wanted.major = 7;
  device = -1;
  // The wanted properties express a preference, not a demand, so a device is chosen even if it
  // does not match.
  ASSERT_EQ(cudaChooseDevice(&device, &wanted), cudaSuccess);
  EXPECT_EQ(device, 0);
  cudaGetLastError();
}

// Follows the default pool's byte counts through two allocations and their frees. The peak is
// reset first, so that it reflects this test's own allocations.
TEST_F(HostGpu, StreamOrderedAllocationAndTheDefaultPool) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  cudaMemPool_t pool = nullptr;
  ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
  cudaMemPool_t same = nullptr;
  ASSERT_EQ(cudaDeviceGetMemPool(&same, 0), cudaSuccess);
  EXPECT_EQ(pool, same);
  uint64_t threshold = 1 << 20, used = 1, high = 1;
  ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold), cudaSuccess);
  // An assignment in C++ yields the variable itself, so this sets used to 0 and passes its address
  // in one expression. Writing 0 to this attribute restarts the peak.
  ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrUsedMemHigh, &(used = 0)), cudaSuccess);
  int* a = nullptr;
  float* b = nullptr;
  ASSERT_EQ(cudaMallocAsync(&a, 1000 * sizeof(int), s), cudaSuccess);
  ASSERT_EQ(cudaMallocAsync(&b, 24 * sizeof(float), pool, s), cudaSuccess);
  hostgpu::launch(fill_kf, dim3(1), dim3(32), 0, s)(a, 3);
  ASSERT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrUsedMemCurrent, &used), cudaSuccess);
  // The pool counts the bytes asked for, without rounding: 4000 + 96 = 4096.
  EXPECT_EQ(used, 1000 * sizeof(int) + 24 * sizeof(float));
  ASSERT_EQ(cudaFreeAsync(a, s), cudaSuccess);
  ASSERT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrUsedMemCurrent, &used), cudaSuccess);
  ASSERT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrUsedMemHigh, &high), cudaSuccess);
  // After the first free 96 bytes remain in use, while the peak keeps the 4096 reached before it.
  EXPECT_EQ(used, 24 * sizeof(float));
  EXPECT_EQ(high, 1000 * sizeof(int) + 24 * sizeof(float));
  ASSERT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold), cudaSuccess);
  EXPECT_EQ(threshold, uint64_t(1) << 20);
  EXPECT_EQ(cudaFreeAsync(a, s), cudaErrorInvalidDevicePointer);  // freed already, as cudaFree says
  // Memory may be freed on another stream than the one it was allocated on, here the default
  // stream.
  ASSERT_EQ(cudaFreeAsync(b, nullptr), cudaSuccess);
  EXPECT_EQ(cudaMemPoolTrimTo(pool, 0), cudaSuccess);
  void* c = nullptr;
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaMallocAsync(&c, 16, s), cudaErrorInvalidResourceHandle);
  // A refused allocation leaves the caller's pointer unchanged.
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(cudaDeviceGetDefaultMemPool(&pool, 3), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaMemPoolGetAttribute(nullptr, cudaMemPoolAttrUsedMemHigh, &high), cudaErrorInvalidValue);
  cudaGetLastError();
}

// ---- Versions, hints and limits ------------------------------------------------------------------

__device__ float symbol_table[12];

// Each setting is written, read back and then put back, because it belongs to the device and would
// otherwise carry over into later tests. Values outside an enum and limits out of range must be
// refused.
TEST_F(HostGpu, VersionsHintsAndLimitsAnswerAsTheRuntimeDoes) {
  int runtime = 0, driver = 0;
  ASSERT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
  ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
  EXPECT_EQ(runtime, CUDART_VERSION);
  EXPECT_GE(driver, runtime);
  EXPECT_EQ(cudaRuntimeGetVersion(nullptr), cudaErrorInvalidValue);

  cudaSharedMemConfig shared = cudaSharedMemBankSizeDefault;
  ASSERT_EQ(cudaDeviceGetSharedMemConfig(&shared), cudaSuccess);
  // The default setting is reported as the bank size it stands for, not as the word default.
  EXPECT_EQ(shared, cudaSharedMemBankSizeFourByte);
  ASSERT_EQ(cudaDeviceSetSharedMemConfig(cudaSharedMemBankSizeEightByte), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetSharedMemConfig(&shared), cudaSuccess);
  EXPECT_EQ(shared, cudaSharedMemBankSizeEightByte);
  EXPECT_EQ(cudaDeviceSetSharedMemConfig(static_cast<cudaSharedMemConfig>(7)), cudaErrorInvalidValue);
  ASSERT_EQ(cudaDeviceSetSharedMemConfig(cudaSharedMemBankSizeDefault), cudaSuccess);

  cudaFuncCache cache = cudaFuncCachePreferShared;
  ASSERT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferL1), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetCacheConfig(&cache), cudaSuccess);
  EXPECT_EQ(cache, cudaFuncCachePreferL1);
  ASSERT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferNone), cudaSuccess);
  // Hints for a single kernel are accepted; the test checks the return value alone.
  EXPECT_EQ(cudaFuncSetCacheConfig(fill_kf, cudaFuncCachePreferL1), cudaSuccess);
  EXPECT_EQ(cudaFuncSetSharedMemConfig(fill_kf, cudaSharedMemBankSizeFourByte), cudaSuccess);

  size_t stack = 0, heap = 0;
  ASSERT_EQ(cudaDeviceGetLimit(&stack, cudaLimitStackSize), cudaSuccess);
  EXPECT_EQ(stack, 1024u);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 64 * 1024), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetLimit(&stack, cudaLimitStackSize), cudaSuccess);
  EXPECT_EQ(stack, 64u * 1024);
  // More than a fiber's stack cannot be had; the limit stays.
  EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, size_t(1) << 30), cudaErrorMemoryAllocation);
  ASSERT_EQ(cudaDeviceGetLimit(&stack, cudaLimitStackSize), cudaSuccess);
  EXPECT_EQ(stack, 64u * 1024);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 1024), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetLimit(&heap, cudaLimitMallocHeapSize), cudaSuccess);
  EXPECT_EQ(heap, 8u << 20);
  // Two kinds of refusal: a limit the device does not have is unsupported, while a known limit
  // given a bad value is an invalid value.
  EXPECT_EQ(cudaDeviceSetLimit(cudaLimitPersistingL2CacheSize, 4096), cudaErrorUnsupportedLimit);
  EXPECT_EQ(cudaDeviceSetLimit(cudaLimitMaxL2FetchGranularity, 256), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetLimit(&heap, static_cast<cudaLimit>(40)), cudaErrorUnsupportedLimit);

  // A reset forgets the limits and hints, as a GPU's does.
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, 1 << 20), cudaSuccess);
  // Both settings are moved away from their defaults first; otherwise the checks after the reset
  // would pass even if it did nothing.
  ASSERT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferL1), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetLimit(&heap, cudaLimitMallocHeapSize), cudaSuccess);
  EXPECT_EQ(heap, 8u << 20);
  ASSERT_EQ(cudaDeviceGetCacheConfig(&cache), cudaSuccess);
  EXPECT_EQ(cache, cudaFuncCachePreferNone);

  ASSERT_EQ(cudaSetDeviceFlags(cudaDeviceBlockingSync), cudaSuccess);  // the older name
  unsigned flags = 0;
  ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
  // Mapping of host memory is reported though it was not asked for.
  EXPECT_EQ(flags, cudaDeviceScheduleBlockingSync | cudaDeviceMapHost);
  ASSERT_EQ(cudaSetDeviceFlags(0), cudaSuccess);

  int overlap = 0, optin = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&overlap, cudaDevAttrGpuOverlap, 0), cudaSuccess);
  EXPECT_EQ(overlap, 1);
  ASSERT_EQ(cudaDeviceGetAttribute(&optin, cudaDevAttrMaxSharedMemoryPerBlockOptin, 0), cudaSuccess);
  EXPECT_EQ(optin, 64 * 1024);
  EXPECT_EQ(cudaThreadSynchronize(), cudaSuccess);
  const cudaError legacy_name = cudaErrorMissingConfiguration;
  EXPECT_STREQ(cudaGetErrorName(legacy_name), "cudaErrorMissingConfiguration");
  EXPECT_STREQ(cudaGetErrorName(cudaErrorAssert), "cudaErrorAssert");
  EXPECT_EQ(int(cudaErrorAssert), 710);
  EXPECT_STREQ(cudaGetErrorName(cudaErrorNoDevice), "cudaErrorNoDevice");
  EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidPitchValue), "cudaErrorInvalidPitchValue");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidPitchValue), "cudaErrorInvalidPitchValue");  // never returned
  EXPECT_STREQ(cudaGetErrorString(cudaErrorAssert), "a device-side assertion failed");
  size_t symbol_bytes = 0;
  // The size is that of the whole array, 12 floats or 48 bytes, not of a pointer to it.
  ASSERT_EQ(cudaGetSymbolSize(&symbol_bytes, symbol_table), cudaSuccess);
  EXPECT_EQ(symbol_bytes, sizeof symbol_table);
  cudaGetLastError();
}

// ---- Dynamic shared memory beyond 48 KiB, occupancy and cudaLaunchKernel ----------------------

__global__ void big_shared_kf(int* out, int n) {
  // The size of this memory is set by the launch, so n must match the byte count given there.
  int* const s = static_cast<int*>(hostgpu::dynamic_shared_memory());
  // Thread t writes t, t + blockDim.x and so on, so the threads of a block share out the n
  // elements without overlap.
  for (int i = int(threadIdx.x); i < n; i += int(blockDim.x)) s[i] = i;
  // Thread 0 reads an element another thread wrote: with n = 15360 and 64 threads, the last one
  // belongs to thread 63. Without the barrier it could read it too early.
  __syncthreads();
  if (threadIdx.x == 0) out[blockIdx.x] = s[n - 1];
}

TEST_F(HostGpu, FuncSetAttributeRaisesTheDynamicSharedMemoryAsAGpuAllows) {
  device_array<int> out(2);
  // 15360 ints are 60 KiB, between the default limit of 48 and the opt-in limit of 64. The same
  // launch is therefore refused at first and accepted once the attribute is raised.
  const int n = 60 * 1024 / 4;
  hostgpu::launch(big_shared_kf, dim3(2), dim3(64), n * sizeof(int))(out.ptr, n);
  // Reading the error also clears it, so the check after the second launch sees that launch alone.
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);  // 60 KiB: above the default 48
  ASSERT_EQ(cudaFuncSetAttribute(big_shared_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, n * 4), cudaSuccess);
  cudaFuncAttributes a{};
  ASSERT_EQ(cudaFuncGetAttributes(&a, big_shared_kf), cudaSuccess);
  EXPECT_EQ(a.maxDynamicSharedSizeBytes, n * 4);
  hostgpu::launch(big_shared_kf, dim3(2), dim3(64), n * sizeof(int))(out.ptr, n);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_THAT(out.to_host(), ::testing::ElementsAre(n - 1, n - 1));
  // No further than the device's opt-in limit.
  EXPECT_EQ(cudaFuncSetAttribute(big_shared_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 64 * 1024 + 1),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaFuncSetAttribute(big_shared_kf, cudaFuncAttributePreferredSharedMemoryCarveout, 50), cudaSuccess);
  // The attribute stays with the kernel, so it is put back to the default.
  ASSERT_EQ(cudaFuncSetAttribute(big_shared_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 48 * 1024), cudaSuccess);
  cudaGetLastError();
}

// Parameters of four different types and sizes, so a launch that read the argument array wrongly
// would give another sum. With the test's values it is 5 + 2 + 3 = 10, as int cuts 2.75 to 2.
__global__ void args_kf(int* out, int a, double b, char c) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = a + int(b) + c;
}
__global__ void grid_rank_kf(unsigned long long* out) {
  const cg::grid_group g = cg::this_grid();
  const cg::thread_group block = cg::this_thread_block();  // a block converts to a group
  block.sync();
  // Packs four answers into one number, so a single comparison checks them all. In a one-block
  // grid of 64, thread 5 writes 64 * 1000000 + 5000 + 50 + 4. The grid rank is also the index, so
  // each thread has an element of its own.
  out[g.thread_rank()] = g.size() * 1000000 + g.thread_rank() * 1000 + block.thread_rank() * 10 + block.size() % 10;
}

TEST_F(HostGpu, OccupancyAndLaunchesThroughTheRuntimeCall) {
  int blocks = -1;
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, args_kf, 256, 0), cudaSuccess);
  EXPECT_EQ(blocks, 1);
  // A block that cannot run at all is answered with 0 blocks and not with an error; the same holds
  // for too much shared memory below.
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, args_kf, 2048, 0), cudaSuccess);
  EXPECT_EQ(blocks, 0);
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, args_kf, 64, 100 * 1024), cudaSuccess);
  EXPECT_EQ(blocks, 0);
  size_t smem = 0;
  ASSERT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&smem, args_kf, 1, 128), cudaSuccess);
  EXPECT_EQ(smem, 48u * 1024);
  // 64 bytes a thread fit 48 KiB up to 768 threads.
  int min_grid = 0, block_size = 0;
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMem(&min_grid, &block_size, args_kf,
                                                           [](int threads) { return size_t(threads) * 64; }),
            cudaSuccess);
  EXPECT_EQ(block_size, 768);
  // Each CPU thread of the pool stands for one multiprocessor holding one block, so the smallest
  // grid that fills the device has as many blocks as the pool has threads.
  EXPECT_EQ(min_grid, hostgpu::pool_size());
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeWithFlags(&min_grid, &block_size, args_kf, 0, 200, cudaOccupancyDefault),
            cudaSuccess);
  EXPECT_EQ(block_size, 200);

  device_array<int> out(2 * 32);
  int a = 5;
  double b = 2.75;
  char c = 3;
  // One pointer per parameter, in order, each to a variable of exactly the parameter's type. The
  // first is the address of the device pointer, not the device pointer itself.
  void* args[] = {&out.ptr, &a, &b, &c};
  // The launch returns its own error and leaves an earlier one pending, as a launch does.
  EXPECT_EQ(cudaMemset(out.ptr, 0, 4096), cudaErrorInvalidValue);
  ASSERT_EQ(cudaLaunchKernel(args_kf, dim3(2), dim3(32), args), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  for (int v : out.to_host()) EXPECT_EQ(v, 10);
  EXPECT_EQ(cudaLaunchKernel(args_kf, dim3(0), dim3(32), args), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  // An error that comes from a bad call is cleared by reading it, unlike the sticky one left by a
  // device fault.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);

  // A cooperative grid of one block per CPU thread runs; one more block cannot all be resident.
  const int sms = hostgpu::pool_size();
  device_array<unsigned long long> ranks(size_t(sms) * 64);
  void* rank_args[] = {&ranks.ptr};
  ASSERT_EQ(cudaLaunchCooperativeKernel(grid_rank_kf, dim3(sms), dim3(64), rank_args), cudaSuccess);
  const std::vector<unsigned long long> got = ranks.to_host();
  for (unsigned long long r = 0; r < got.size(); ++r)
    ASSERT_EQ(got[r], got.size() * 1000000 + r * 1000 + (r % 64) * 10 + 4) << r;
  // The grid must be refused before a thread runs: ranks has no room for the 64 elements of the
  // extra block.
  EXPECT_EQ(cudaLaunchCooperativeKernel(grid_rank_kf, dim3(sms + 1), dim3(64), rank_args),
            cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);
}

// ---- Clocks, sleeps and scoped atomics -------------------------------------------------------------

__global__ void clock_kf(long long* out, long long clocks) {
  // Waits by the device's clock with short sleeps in between. A sleep may overshoot, so the time
  // reported at the end is at least clocks and can be more.
  const long long start = clock64();
  while (clock64() - start < clocks) __nanosleep(1000);
  out[0] = clock64() - start;
}

TEST_F(HostGpu, AKernelThatWaitsNClocksWaitsNOverTheClockRate) {
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  device_array<long long> out(1);
  const long long clocks = 20LL * p.clockRate;  // 20 ms: clockRate is in kHz
  const auto t0 = std::chrono::steady_clock::now();
  hostgpu::launch(clock_kf, dim3(1), dim3(1))(out.ptr, clocks);
  // Measured without a synchronize, so the check takes the launch to return once the kernel has
  // ended.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(out.to_host()[0], clocks);
  EXPECT_GE(ms, 20.0);
  EXPECT_LT(ms, 2000.0);  // not a thousand times longer, as a clock of another rate would make it
}

__global__ void c_clock_kf(long long* out, long long clocks) {
  // The same wait as clock_kf through the standard clock(), to show that the name means the
  // device's clock inside a kernel.
  const clock_t start = clock();
  while (clock() - start < clocks) __nanosleep(1000);
  out[0] = clock() - start;
}

// A kernel's clock() is the device's clock too; host code's stays the processor time, which a
// sleeping thread does not spend.
TEST_F(HostGpu, ClockInAKernelCountsTheDevicesClocksAndInHostCodeProcessorTime) {
  device_array<long long> out(1);
  const long long clocks = 20LL * 1000000;  // 20 ms at 1 GHz
  const auto t0 = std::chrono::steady_clock::now();
  const clock_t cpu0 = clock();
  hostgpu::launch(c_clock_kf, dim3(1), dim3(1))(out.ptr, clocks);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(out.to_host()[0], clocks);
  EXPECT_GE(ms, 20.0);
  // Where clock() counts microseconds, as POSIX has it, 20 million ticks would take 20 seconds, so
  // a kernel that got the host's clock would exceed this bound.
  EXPECT_LT(ms, 2000.0);
  const clock_t cpu1 = clock();
  // Sleeps for 50 ms, twice the bound checked below. A clock that followed real time would fail
  // it, while processor time hardly moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const clock_t cpu2 = clock();
  EXPECT_GE(cpu1, cpu0);
  EXPECT_LT(double(cpu2 - cpu1) / CLOCKS_PER_SEC, 0.025);  // slept, and spent almost no processor time
}

__global__ void scoped_atomics_kf(int* counters, unsigned long long* wide) {
  __shared__ int block_total;
  // Shared memory has no initial value, so one thread sets it, and the barrier after it keeps the
  // others from adding before it is zero.
  if (threadIdx.x == 0) block_total = 0;
  __syncthreads();
  atomicAdd_block(&block_total, 1);
  atomicAdd_system(&counters[0], 1);
  atomicMax_block(&counters[1], int(threadIdx.x));
  // Threads 0 to 127 set bit t % 32, so together they set all 32 bits, which read back as the int
  // -1.
  atomicOr_system(reinterpret_cast<unsigned*>(&counters[2]), 1u << (threadIdx.x % 32));
  // The first thread of the grid to arrive changes 0 to 42; the others find 42 and leave it.
  atomicCAS_system(wide, 0ull, 42ull);
  // Makes sure all threads of the block have added before thread 0 reads the total, 128 here.
  __syncthreads();
  if (threadIdx.x == 0) atomicAdd_system(&counters[3], block_total);
}

TEST_F(HostGpu, BlockAndSystemScopedAtomicsAreAtomic) {
  device_array<int> counters(4);
  device_array<unsigned long long> wide(1);
  hostgpu::launch(scoped_atomics_kf, dim3(8), dim3(128))(counters.ptr, wide.ptr);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  // 8 blocks of 128 threads: 1024 single additions, the highest thread index 127, all bits set,
  // and 8 block totals of 128 that again make 1024. A lost update in either scope would lower a
  // sum.
  EXPECT_THAT(counters.to_host(), ::testing::ElementsAre(1024, 127, -1, 1024));
  EXPECT_EQ(wide.to_host()[0], 42ull);
}

// ---- C linkage -------------------------------------------------------------------------------------

TEST_F(HostGpu, CFilesCallTheRuntime) { EXPECT_EQ(c_runtime_round_trip(1234), 1234); }

}  // namespace

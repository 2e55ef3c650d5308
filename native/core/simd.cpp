#include "simd.h"

namespace tonewick::detail {
namespace {

#ifdef TONEWICK_KERNELS
// libgcc's answer for AVX2 includes the system's saving of the AVX registers.
bool supports(bool avx2) {
  __builtin_cpu_init();
  return avx2 ? __builtin_cpu_supports("avx2") != 0 : __builtin_cpu_supports("ssse3") != 0;
}
#else
bool supports(bool) {
  return false;
}
#endif

}  // namespace

// Asked before main. A static initialiser elsewhere that asks first reads false
// and takes a slower path: never a wrong one.
#ifdef TONEWICK_KERNELS
const bool runsSse2 = true;  // part of x86-64 itself
#else
const bool runsSse2 = false;
#endif
const bool runsSsse3 = supports(false);
const bool runsAvx2 = supports(true);

}  // namespace tonewick::detail

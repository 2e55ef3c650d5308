// The vector instruction sets the core has paths for, and which of them this
// processor runs (asked once, before main). Any thread.
#pragma once

namespace tonewick {

// In order of speed: each path a function has is at least as fast as the ones
// before it. scalar is plain C++ and runs everywhere.
enum class isa { scalar, sse2, ssse3, avx2 };

namespace detail {
// Set while static objects are initialised; false until then (the slower path is
// taken, never a wrong one), and whenever this build has no code for the set.
extern const bool runsSse2, runsSsse3, runsAvx2;
}  // namespace detail

// Whether this processor (and its system, for AVX2's registers) runs code for i,
// and this build has that code. One load: fit for the capture thread.
inline bool runs(isa i) noexcept {
  switch (i) {
    case isa::scalar:
      return true;
    case isa::sse2:
      return detail::runsSse2;
    case isa::ssse3:
      return detail::runsSsse3;
    case isa::avx2:
      return detail::runsAvx2;
  }
  return false;
}

}  // namespace tonewick

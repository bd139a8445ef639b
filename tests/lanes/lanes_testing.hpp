// What the tests of lanes share: the paths to test, and running this test
// program again with the C library told to use its SSE2 build.
#pragma once

#include <gnu/libc-version.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lanes/math.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow::lanes::testing {

inline constexpr Path vectorPaths[] = {Path::sse2, Path::avx2, Path::avx2Fma};

// The setting that makes glibc's x86-64 libm take its SSE2 build of expf, logf
// and powf (it takes the FMA build only with both FMA and AVX2).
inline constexpr const char* sse2LibraryTunable = "glibc.cpu.hwcaps=-AVX2";

inline bool underSse2Library() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::string_view(tunables) == sse2LibraryTunable;
}

// The C library these kernels were written from, on a CPU with both units.
inline bool glibc236() { return std::string_view(gnu_get_libc_version()) == "2.36"; }

}  // namespace pointsnow::lanes::testing

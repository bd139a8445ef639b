// Every one of the 2^32 float bit patterns through expf and logf: each vector
// path that the dispatcher would accept on this machine gives the C library's
// bits for all of them; and powf over a large structured sample. Run again
// with the library's SSE2 build (GLIBC_TUNABLES) for the paths without FMA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/lanes/lanes_testing.hpp"

namespace pointsnow::lanes {
namespace {

using testing::glibc236;
using testing::underSse2Library;
using testing::vectorPaths;

// The disagreements of one path with the reference. Arguments and results are kept as bit
// patterns, so that NaN payloads and the sign of zero survive into the message. With several
// threads, the first argument is the first one recorded, not necessarily the lowest.
struct Mismatch {
  std::uint64_t count = 0;
  std::uint32_t firstArgument = 0;
  std::uint32_t got = 0;
  std::uint32_t expected = 0;
};

// GTEST_SKIP returns from this function only, so each caller must test IsSkipped afterwards and
// return itself.
void skipUnderSanitizers() {
#ifdef POINTSNOW_SANITIZED
  GTEST_SKIP() << "every float through the sanitizers would take hours; the release build sweeps them";
#endif
}

// The paths this sweep tests: those that reproduce the library on the check
// sample (the others the dispatcher never takes here).
std::vector<Path> acceptedPaths(Function function) {
  std::vector<Path> paths;
  for (Path path : vectorPaths) {
    if (matchesLibrary(path, function)) paths.push_back(path);
  }
  return paths;
}

class EveryFloat : public ::testing::TestWithParam<Function> {};

TEST_P(EveryFloat, GivesTheCLibrarysBitsThroughEachAcceptedPath) {
  skipUnderSanitizers();
  if (::testing::Test::IsSkipped()) return;
  const Function function = GetParam();
  const std::vector<Path> paths = acceptedPaths(function);
  // On glibc 2.36 an empty list is a failure. With another library it only means there is nothing
  // to compare, and the test is skipped.
  if (glibc236()) {
    ASSERT_FALSE(paths.empty()) << "no vector path reproduces this machine's C library";
  }
  if (paths.empty()) GTEST_SKIP() << "no vector path reproduces this C library";
  // 2^16 blocks of 2^16 values cover the 2^32 patterns exactly. The counts are 64-bit because 2^32
  // doesn't fit in 32 bits.
  constexpr std::uint64_t block = 1u << 16;
  constexpr std::uint64_t blocks = (std::uint64_t{1} << 32) / block;
  std::atomic<std::uint64_t> next{0};
  std::vector<Mismatch> mismatches(paths.size());
  std::mutex mutex;
  auto work = [&] {
    std::vector<float> x(block), expected(block), got(block);
    // Threads claim blocks from the shared counter, so no block is done twice and a slow thread
    // doesn't hold up the rest. Each thread stops at the first number past the end.
    for (std::uint64_t b = next++; b < blocks; b = next++) {
      // The block and the index together form the bit pattern: b = 1 and j = 2 give 65538, or
      // 0x00010002.
      for (std::uint64_t j = 0; j < block; ++j) x[j] = std::bit_cast<float>(static_cast<std::uint32_t>(b * block + j));
      if (function == Function::exp) {
        exp(Path::scalar, x, expected);
      } else {
        log(Path::scalar, x, expected);
      }
      for (std::size_t p = 0; p < paths.size(); ++p) {
        if (function == Function::exp) {
          exp(paths[p], x, got);
        } else {
          log(paths[p], x, got);
        }
        for (std::uint64_t j = 0; j < block; ++j) {
          // Compared as integers, because as floats NaN would differ from itself and -0 would
          // equal +0.
          const auto g = std::bit_cast<std::uint32_t>(got[j]);
          const auto e = std::bit_cast<std::uint32_t>(expected[j]);
          if (g != e) {
            // The lock is taken only on a mismatch, so the sweep doesn't contend for it while the
            // paths agree.
            const std::lock_guard<std::mutex> lock(mutex);
            // The first mismatch replaces the whole record, including the count just raised, so
            // the new record must start at 1.
            if (mismatches[p].count++ == 0) mismatches[p] = {1, std::bit_cast<std::uint32_t>(x[j]), g, e};
          }
        }
      }
    }
  };
  // hardware_concurrency may return 0 when the number is unknown, and at least one thread is
  // needed.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  // The workers refer to the locals above, so they must finish before the function returns, and
  // before mismatches is read without the lock.
  for (std::thread& t : pool) t.join();
  for (std::size_t p = 0; p < paths.size(); ++p) {
    char first[128];
    std::snprintf(first, sizeof first, "first at 0x%08x: 0x%08x, the library 0x%08x", mismatches[p].firstArgument,
                  mismatches[p].got, mismatches[p].expected);
    EXPECT_EQ(mismatches[p].count, 0u) << pathName(paths[p]) << " differs from the C library; " << first;
  }
}

INSTANTIATE_TEST_SUITE_P(Lanes, EveryFloat, ::testing::Values(Function::exp, Function::log),
                         [](const ::testing::TestParamInfo<Function>& param) {
                           return std::string(param.param == Function::exp ? "expf" : "logf");
                         });

// Bases: every exponent with the mantissas at the ends and middle of the
// binade, the boundaries of the log2 table's subintervals, a logarithmic grid
// of ordinary values, zero, infinity, NaN; both signs.
std::vector<float> powBases() {
  // Zero, infinity, a quiet and a signalling NaN, one and its two neighbours, and the smallest and
  // largest subnormals.
  std::vector<std::uint32_t> bits = {0x00000000, 0x7f800000, 0x7fc00000, 0x7fa00001, 0x3f800000,
                                     0x3f7fffff, 0x3f800001, 0x00000001, 0x007fffff};
  for (std::uint32_t e = 0; e < 256; ++e) {
    for (std::uint32_t m :
         {0x000000u, 0x000001u, 0x000002u, 0x3fffffu, 0x400000u, 0x7ffffeu, 0x7fffffu, 0x1234567u & 0x7fffffu}) {
      // The exponent field sits above 23 mantissa bits: e = 127 with m = 0 gives 0x3f800000, which
      // is 1.0. Field 0 gives zero and subnormals, and field 255 infinity and NaNs.
      bits.push_back(e << 23 | m);
    }
  }
  for (std::uint32_t i = 0; i < 16; ++i) {
    for (std::uint32_t e : {1u, 100u, 126u, 127u, 200u}) {
      // The parts must be added, not combined with |. From i = 10 on, the mantissa part passes
      // 0x7fffff (0x330000 + 0x500000 = 0x830000) and has to carry into the exponent.
      const std::uint32_t start = 0x330000u + (i << 19) + (e << 23);
      for (std::uint32_t b : {start - 1u, start, start + 1u}) bits.push_back(b);
    }
  }
  std::vector<float> bases;
  for (std::uint32_t b : bits) {
    bases.push_back(std::bit_cast<float>(b));
    bases.push_back(std::bit_cast<float>(b | 0x80000000u));
  }
  // From 0.001 up to about 993 in equal steps of the decimal logarithm.
  for (int j = 0; j < 2000; ++j) bases.push_back(std::pow(10.0f, -3.0f + static_cast<float>(j) * 0.003f));
  return bases;
}

// Exponents: every exponent field with a few mantissas, the integers and
// halves from -64 to 64, a fine grid over [-10, 10], and the special values.
std::vector<float> powExponents() {
  std::vector<float> exponents = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, std::bit_cast<float>(0x7fa00001u)};
  for (std::uint32_t e = 0; e < 256; ++e) {
    for (std::uint32_t m : {0x000000u, 0x000001u, 0x400000u, 0x7fffffu}) {
      exponents.push_back(std::bit_cast<float>(e << 23 | m));
      exponents.push_back(std::bit_cast<float>(0x80000000u | e << 23 | m));
    }
  }
  // Whole and half exponents, where a negative base separates odd, even and non-integer powers.
  for (int j = -128; j <= 128; ++j) exponents.push_back(static_cast<float>(j) * 0.5f);
  for (int j = -1000; j <= 1000; ++j) exponents.push_back(static_cast<float>(j) * 0.01f);
  return exponents;
}

TEST(LanesPow, GivesTheCLibrarysBitsOnAStructuredSample) {
  skipUnderSanitizers();
  if (::testing::Test::IsSkipped()) return;
  std::vector<Path> paths;
  for (Path path : vectorPaths) {
    if (matchesLibrary(path, Function::pow)) paths.push_back(path);
  }
  if (glibc236()) {
    ASSERT_FALSE(paths.empty()) << "no vector path reproduces this machine's C library";
  }
  if (paths.empty()) GTEST_SKIP() << "no vector path reproduces this C library";
  std::vector<float> x;
  std::vector<float> y;
  for (float b : powBases()) {
    // Each base meets each exponent: 6594 x 4312, about 28 million pairs. With the pairs added
    // below, the four float arrays need at least half a gigabyte, so lengthening either list is
    // costly.
    for (float e : powExponents()) {
      x.push_back(b);
      y.push_back(e);
    }
  }
  // Exponents that put y log2(x) at the library's overflow and underflow
  // boundaries (128, 126, -149, -150), and the floats next to them.
  for (int j = 1; j < 4000; ++j) {
    const float b = std::pow(2.0f, -60.0f + static_cast<float>(j) * 0.03f);
    // log2(1) is 0, and the division below would give an infinite exponent.
    if (b == 1.0f) continue;
    for (float bound : {128.0f, 126.0f, -149.0f, -150.0f}) {
      // With b near 2^30 (j = 3000) and the bound 128, e is about 4.267, so that b^e lies right at
      // 2^128.
      const float e = bound / std::log2(b);
      float near = e;
      // Four steps down, then nine values going up, cover e and its four neighbours on each side.
      for (int k = 0; k < 4; ++k) near = std::nextafter(near, -INFINITY);
      for (int k = 0; k < 9; ++k, near = std::nextafter(near, INFINITY)) {
        x.push_back(b);
        y.push_back(near);
      }
    }
  }
  // Pseudo-random bit patterns of both arguments (a fixed linear congruential sequence).
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  for (int j = 0; j < 4000000; ++j) {
    // The unsigned product wraps modulo 2^64 by design, and the fixed start makes a failure
    // repeatable. The upper half of the state becomes the base and the lower half the exponent.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    x.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(state >> 32)));
    y.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(state)));
  }
  std::vector<float> expected(x.size());
  std::vector<float> got(x.size());
  pow(Path::scalar, x, y, expected);
  for (Path path : paths) {
    pow(path, x, y, got);
    std::size_t differ = 0;
    std::size_t first = 0;
    for (std::size_t j = 0; j < x.size(); ++j) {
      // differ is raised only when the bits differ, because && stops before it otherwise, so first
      // keeps the index of the earliest mismatch.
      if (std::bit_cast<std::uint32_t>(got[j]) != std::bit_cast<std::uint32_t>(expected[j]) && differ++ == 0) first = j;
    }
    EXPECT_EQ(differ, 0u) << pathName(path) << " differs from the C library in " << differ << " of " << x.size()
                          << " pairs, first powf(" << std::hexfloat << x[first] << ", " << y[first] << ")";
  }
}

TEST(LanesExhaustive, TheLibrarysSse2BuildIsMatchedByThePathsWithoutFma) {
  skipUnderSanitizers();
  if (::testing::Test::IsSkipped()) return;
  // The child process has the setting in its environment, so this test can't start a further child
  // from within it.
  if (underSse2Library()) GTEST_SKIP() << "this is the run under the library's SSE2 build";
  if (!glibc236()) GTEST_SKIP() << "the SSE2 build is chosen this way in glibc 2.36";
  pointsnow::testing::ScratchDir dir;
  // The library picks its build when a process starts, so the setting needs a new process. The
  // link is resolved here because in the child /proc/self/exe would name env until the test
  // program is loaded.
  const pointsnow::testing::ProgramResult result = pointsnow::testing::runProgram(
      "/usr/bin/env",
      {std::string("GLIBC_TUNABLES=") + testing::sse2LibraryTunable, std::filesystem::read_symlink("/proc/self/exe"),
       "--gtest_filter=Lanes/EveryFloat.*:LanesPow.*"},
      dir.path());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // The status is also 0 when tests are skipped or the filter matches none. Three passes, for
  // expf, logf and powf, show that the sweeps really ran.
  EXPECT_NE(result.out.find("[  PASSED  ] 3 tests"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace pointsnow::lanes

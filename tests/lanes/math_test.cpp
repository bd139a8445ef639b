// The array functions of lanes: the path chosen on this machine, powf on the
// check values and on every argument pair the golden decks reach, arrays of
// every length and in place, and the refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/lanes/lanes_testing.hpp"

namespace pointsnow::lanes {
namespace {

using testing::glibc236;
using testing::underSse2Library;
using testing::vectorPaths;

constexpr Function functions[] = {Function::exp, Function::log, Function::pow};

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// On glibc 2.36 with AVX2 and FMA the library runs its FMA build; told to use
// its SSE2 build it rounds each product and sum. The two builds differ in the
// expf of two floats and the powf of rare pairs, which the check holds, so the
// dispatcher takes the path of the build that runs; their logf never differs,
// so the fused path serves both.
TEST(Lanes, ChoosesThePathThatReproducesThisCLibrary) {
  if (!glibc236() || !available(Path::avx2Fma)) GTEST_SKIP() << "written for glibc 2.36 on a CPU with AVX2 and FMA";
  const bool sse2Build = underSse2Library();
  for (Function function : {Function::exp, Function::pow}) {
    EXPECT_EQ(chosenPath(function), sse2Build ? Path::avx2 : Path::avx2Fma);
    EXPECT_EQ(matchesLibrary(Path::sse2, function), sse2Build);
    EXPECT_EQ(matchesLibrary(Path::avx2, function), sse2Build);
    EXPECT_EQ(matchesLibrary(Path::avx2Fma, function), !sse2Build);
  }
  EXPECT_EQ(chosenPath(Function::log), Path::avx2Fma);
  for (Path path : vectorPaths) EXPECT_TRUE(matchesLibrary(path, Function::log)) << pathName(path);
  for (Function function : functions) EXPECT_TRUE(matchesLibrary(Path::scalar, function));
}

std::vector<std::uint32_t> readPairs(const std::filesystem::path& file) {
  const std::string bytes = pointsnow::testing::readFile(file);
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// Every distinct (x, y) of a powf call in a run of the golden decks (with and
// without --conserve-mass), little-endian bits, as tests/data/lanes/README.md says.
TEST(Lanes, PowGivesTheCLibrarysBitsForEveryPairTheGoldenDecksReach) {
  const std::vector<std::uint32_t> words =
      readPairs(std::filesystem::path(POINTSNOW_TEST_DATA) / "lanes" / "golden_pow_pairs.bin");
  ASSERT_GT(words.size(), 100000u);
  std::vector<float> x;
  std::vector<float> y;
  for (std::size_t j = 0; j + 1 < words.size(); j += 2) {
    x.push_back(std::bit_cast<float>(words[j]));
    y.push_back(std::bit_cast<float>(words[j + 1]));
  }
  std::vector<float> expected(x.size());
  std::vector<float> got(x.size());
  pow(Path::scalar, x, y, expected);
  for (Path path : vectorPaths) {
    if (!matchesLibrary(path, Function::pow)) continue;
    pow(path, x, y, got);
    std::size_t differ = 0;
    for (std::size_t j = 0; j < x.size(); ++j) differ += !sameBits(got[j], expected[j]);
    EXPECT_EQ(differ, 0u) << pathName(path);
  }
  pow(x, y, got);
  for (std::size_t j = 0; j < x.size(); ++j)
    ASSERT_TRUE(sameBits(got[j], expected[j])) << "the chosen path, pair " << j;
}

// Arrays of every length up to a few chunks (the tail goes through a padded
// chunk), special values among ordinary ones, and the result written over the
// argument: each value as the scalar function gives it, through every path.
TEST(Lanes, ArraysOfEveryLengthAndInPlace) {
  const float values[] = {1.5f,    -0.0f, 88.5f,   3.0e-40f, -2.0f,  NAN,    0.7f,  INFINITY, 1.0f,   0.25f,
                          -104.0f, 12.0f, 5.0e-3f, 1.0e30f,  -7.25f, 0.999f, 42.0f, 2.0f,     1.0e-6f};
  for (Path path : {Path::scalar, Path::sse2, Path::avx2, Path::avx2Fma}) {
    if (!available(path)) continue;
    for (std::size_t n = 0; n <= std::size(values); ++n) {
      for (Function function : functions) {
        if (!matchesLibrary(path, function)) continue;
        std::vector<float> x(values, values + n);
        std::vector<float> y(values + std::size(values) - n, values + std::size(values));
        std::vector<float> out(n);
        std::vector<float> inPlace = x;
        if (function == Function::exp) {
          exp(path, x, out);
          exp(path, inPlace, inPlace);
        } else if (function == Function::log) {
          log(path, x, out);
          log(path, inPlace, inPlace);
        } else {
          pow(path, x, y, out);
          pow(path, inPlace, y, inPlace);
        }
        for (std::size_t j = 0; j < n; ++j) {
          const float expected = function == Function::exp   ? std::exp(x[j])
                                 : function == Function::log ? std::log(x[j])
                                                             : std::pow(x[j], y[j]);
          EXPECT_TRUE(sameBits(out[j], expected)) << pathName(path) << " length " << n << " value " << j;
          EXPECT_TRUE(sameBits(inPlace[j], expected)) << pathName(path) << " in place, length " << n;
        }
      }
    }
  }
}

// The library's code runs in whatever rounding mode is set, and so do the
// lanes: every 4096th float (and pairs of them for powf) in each mode.
TEST(Lanes, EachRoundingModeGivesTheCLibrarysBits) {
  std::vector<float> x;
  std::vector<float> y;
  for (std::uint64_t b = 0; b < (std::uint64_t{1} << 32); b += 4096) {
    x.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(b + (b >> 12) % 4096)));
    y.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(0x3f800000u ^ (b >> 12) * 2654435761u)));
  }
  x.push_back(1.0f);  // logf(1) is +0 in every mode; x - x is -0 rounding downward
  y.push_back(3.0f);
  std::vector<float> expected(x.size());
  std::vector<float> got(x.size());
  const int saved = std::fegetround();
  for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (Function function : functions) {
      if (function == Function::exp) {
        exp(Path::scalar, x, expected);
        exp(x, got);
      } else if (function == Function::log) {
        log(Path::scalar, x, expected);
        log(x, got);
      } else {
        pow(Path::scalar, x, y, expected);
        pow(x, y, got);
      }
      std::size_t differ = 0;
      for (std::size_t j = 0; j < x.size(); ++j) differ += !sameBits(got[j], expected[j]);
      EXPECT_EQ(differ, 0u) << "rounding mode " << mode << ", function " << static_cast<int>(function);
    }
  }
  std::fesetround(saved);
}

TEST(Lanes, ArraysOfDifferentLengthsAreRefused) {
  std::vector<float> three(3, 1.0f);
  std::vector<float> four(4, 1.0f);
  try {
    exp(three, four);
    FAIL() << "no refusal";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "pointsnow::lanes::exp: the arrays have 3 and 4 values; they must have one length");
  }
  EXPECT_THROW(log(four, three), std::invalid_argument);
  EXPECT_THROW(pow(three, four, three), std::invalid_argument);
  EXPECT_THROW(pow(three, three, four), std::invalid_argument);
}

// The tests above once more with the library's SSE2 build (see the first).
TEST(Lanes, TheTestsPassWithTheLibrarysSse2BuildToo) {
  if (underSse2Library()) GTEST_SKIP() << "this is the run under the library's SSE2 build";
  if (!glibc236()) GTEST_SKIP() << "the SSE2 build is chosen this way in glibc 2.36";
  pointsnow::testing::ScratchDir dir;
  const pointsnow::testing::ProgramResult result = pointsnow::testing::runProgram(
      "/usr/bin/env",
      {std::string("GLIBC_TUNABLES=") + testing::sse2LibraryTunable, std::filesystem::read_symlink("/proc/self/exe"),
       "--gtest_filter=Lanes.*:-Lanes.TheTestsPassWithTheLibrarysSse2BuildToo"},
      dir.path());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 5 tests"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace pointsnow::lanes

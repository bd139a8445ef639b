// The choice of a path per function, its check against the C library, the
// scalar path and the array functions.
#include "lanes/math.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lanes/paths.hpp"

namespace pointsnow::lanes {
namespace {

// The order is the order of preference, since choose() returns the first entry that passes its
// check. Path::scalar is absent because it is both the reference of the check and the fallback.
constexpr Path vectorPaths[] = {Path::avx2Fma, Path::avx2, Path::sse2};

// The array functions call this before touching any element, so a mismatch throws with out still
// unwritten.
void requireSameLength(std::size_t a, std::size_t b, const char* what) {
  if (a != b) {
    throw std::invalid_argument(std::string("pointsnow::lanes::") + what + ": the arrays have " + std::to_string(a) +
                                " and " + std::to_string(b) + " values; they must have one length");
  }
}

void requireAvailable(Path path) {
  if (!available(path)) {
    throw std::invalid_argument("pointsnow::lanes: this CPU lacks the units of the " + std::string(pathName(path)) +
                                " path");
  }
}

float bitsToFloat(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// The arguments of the check: special values, subnormals, the boundaries of
// the library's branches and tables, and every exponent with mantissas at
// and near the ends and the middle of the binade, both signs.
std::vector<float> checkArguments() {
  std::vector<std::uint32_t> bits = {
      0x00000000,
      0x80000000,
      0x7f800000,
      0xff800000,
      0x7fc00000,
      0xffc00000,
      0x7fa00000,
      0xff812345,  // 0, inf, NaN
      0x00000001,
      0x80000001,
      0x00000002,
      0x007fffff,
      0x807fffff,
      0x00400000,
      0x00000123,  // subnormals
      0x00800000,
      0x80800000,
      0x7f7fffff,
      0xff7fffff,  // normal ends
      0x3f800000,
      0x3f7fffff,
      0x3f800001,
      0xbf800000,
      0x3f330000,
      0x3f32ffff,
      0x3f330001,  // 1, the table's start
      0x42b00000,
      0x42afffff,
      0xc2b00000,
      0xc2afffff,  // |x| = 88
      0x42b17217,
      0x42b17218,
      0xc2cff1b4,
      0xc2cff1b5,
      0xc2ce8ecf,
      0xc2ce8ed0,  // exp's over/underflow
      // The only floats whose expf differs between the library's FMA and SSE2
      // builds (found by sweeping all 2^32; their logf never differs).
      0x4202422f,
      0xc27c65d9,
  };
  // Shifts bind tighter than |, so exponent 127 with mantissa 0x400000 gives 0x3f800000 | 0x400000
  // = 0x3fc00000, which is 1.5. Exponent 0 yields the zeros and subnormals, exponent 255 the
  // infinities and NaNs. Values repeated from the list above do no harm.
  for (std::uint32_t exponent = 0; exponent < 256; ++exponent) {
    for (std::uint32_t mantissa : {0x000000u, 0x000001u, 0x7fffffu, 0x7ffffeu, 0x400000u, 0x3fffffu, 0x2aaaabu,
                                   0x123457u, 0x654321u, 0x333333u, 0x0ccccdu, 0x5a5a5au}) {
      for (std::uint32_t sign : {0u, 0x80000000u}) bits.push_back(sign | exponent << 23 | mantissa);
    }
  }
  // Each of the 16 subintervals of the log tables, at both ends, in a few binades.
  for (std::uint32_t i = 0; i < 16; ++i) {
    for (std::uint32_t binade : {0u, 1u, 10u, 0x3fu, 0x40u, 0x7eu}) {
      // A subinterval spans 1 << 19 bit patterns, so 16 of them fill one binade (1 << 23). Binade
      // 0x7e adds back the 0x3f000000 taken off: i = 1 gives 0x3f330000 + 0x80000 = 0x3f3b0000.
      // Binade 0 starts at 0x00330000, among the subnormals. start - 1 is the last float of the
      // subinterval before.
      const std::uint32_t start = 0x3f330000u + (i << 19) - 0x3f000000u + (binade << 23);
      for (std::uint32_t b : {start - 1u, start, start + 1u}) bits.push_back(b & 0x7fffffffu);
    }
  }
  std::vector<float> values;
  for (std::uint32_t b : bits) values.push_back(bitsToFloat(b));
  // A dense walk over exp's working range, a step of about 0.047.
  for (int j = 0; j <= 4096; ++j) values.push_back(-104.0f + static_cast<float>(j) * (193.0f / 4096.0f));
  return values;
}

// Compares bit patterns because float == would call two equal NaNs different and +0 and -0 the
// same. The loop runs over a's length, so b must be at least as long.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (std::bit_cast<std::uint32_t>(a[j]) != std::bit_cast<std::uint32_t>(b[j])) return false;
  }
  return true;
}

// Both runs name their path explicitly. The overloads without a path would go through
// chosenPath(), whose static may be the very one being initialised by this check, and so re-enter
// its initialisation.
bool checkOneArgument(Path path, Function function) {
  const std::vector<float> x = checkArguments();
  std::vector<float> expected(x.size());
  std::vector<float> got(x.size());
  if (function == Function::exp) {
    exp(Path::scalar, x, expected);
    exp(path, x, got);
  } else {
    log(Path::scalar, x, expected);
    log(path, x, got);
  }
  return sameBits(expected, got);
}

// Tests the product of bases and exponents, so the bases are thinned to keep the first pow call
// affordable: about 1500 bases times 27 exponents is some 41000 pairs.
bool checkPow(Path path) {
  const std::vector<float> sample = checkArguments();
  std::vector<float> bases;
  // The step 7 shares no factor with the 24 mantissa and sign combinations per exponent in
  // checkArguments(), so the thinned walk still meets each combination. A step such as 6 or 8
  // would keep hitting the same few.
  for (std::size_t j = 0; j < sample.size(); j += 7) bases.push_back(sample[j]);
  for (float b : {0.5f, 2.0f, 10.0f, 0.01f, 273.15f, 1.0001f, 0.9999f}) bases.push_back(b);
  const float exponents[] = {0.0f,  -0.0f, 1.0f,  -1.0f,     2.0f,     0.5f,      -0.5f,       3.0f,   0.25f,
                             1.5f,  -2.0f, 1e-3f, 7.5f,      -100.0f,  100.0f,    1.0f / 3.0f, 0.16f,  2.5f,
                             17.0f, 1e6f,  -1e6f, 0x1p-149f, INFINITY, -INFINITY, NAN,         126.5f, -149.5f};
  std::vector<float> x;
  std::vector<float> y;
  for (float b : bases) {
    for (float e : exponents) {
      x.push_back(b);
      y.push_back(e);
    }
  }
  // Two of the rare pairs whose powf differs between the library's FMA and
  // SSE2 builds (2 in 4 x 10^8 random ordinary pairs).
  for (auto [bx, by] : {std::pair{0x3c3de22au, 0x3ff68fe7u}, std::pair{0x3e94434au, 0xc1ba88c1u}}) {
    x.push_back(bitsToFloat(bx));
    y.push_back(bitsToFloat(by));
  }
  std::vector<float> expected(x.size());
  std::vector<float> got(x.size());
  pow(Path::scalar, x, y, expected);
  pow(path, x, y, got);
  return sameBits(expected, got);
}

// A path the CPU lacks fails matchesLibrary() without being run, so the loop simply moves on to
// the next. The scalar result needs no check, being the reference itself.
Path choose(Function function) {
  for (Path path : vectorPaths) {
    if (matchesLibrary(path, function)) return path;
  }
  return Path::scalar;
}

}  // namespace

std::string_view pathName(Path path) {
  switch (path) {
    case Path::scalar:
      return "scalar";
    case Path::sse2:
      return "sse2";
    case Path::avx2:
      return "avx2";
    case Path::avx2Fma:
      return "avx2+fma";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown";
}

bool available(Path path) {
  __builtin_cpu_init();  // needed when called before the program's constructors have run
  switch (path) {
    case Path::scalar:
      return true;
    case Path::sse2:
      return __builtin_cpu_supports("sse2");
    case Path::avx2:
      return __builtin_cpu_supports("avx2");
    case Path::avx2Fma:
      // AVX2 and FMA are separate CPU features, so both are asked for.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }
  // A value that is no enumerator counts as unavailable, which makes requireAvailable() reject it
  // before the switches in exp, log and pow could fall through and leave out unwritten.
  return false;
}

bool matchesLibrary(Path path, Function function) {
  // Must come before the check runs: exp, log and pow throw for a path the CPU lacks, and that
  // exception would escape from choose() instead of letting it try the next path.
  if (!available(path)) return false;
  return function == Function::pow ? checkPow(path) : checkOneArgument(path, function);
}

// Each function has its own static, so the first exp call does not pay for the larger pow check,
// and the three functions may end up on different paths.
Path chosenPath(Function function) {
  // Each computed once, on first use; C++ makes the initialisation thread-safe.
  switch (function) {
    case Function::exp: {
      static const Path chosen = choose(Function::exp);
      return chosen;
    }
    case Function::log: {
      static const Path chosen = choose(Function::log);
      return chosen;
    }
    case Function::pow: {
      static const Path chosen = choose(Function::pow);
      return chosen;
    }
  }
  return Path::scalar;
}

// Both checks precede the switch because the kernels receive bare pointers and a single count, and
// their instructions would fault on a CPU without the units.
void exp(Path path, std::span<const float> x, std::span<float> out) {
  requireSameLength(x.size(), out.size(), "exp");
  requireAvailable(path);
  switch (path) {
    case Path::scalar:
      // The std:: qualifier selects the library's float overload. Each x[j] is read before out[j]
      // is written, so out may be the same array as x.
      for (std::size_t j = 0; j < x.size(); ++j) out[j] = std::exp(x[j]);
      return;
    case Path::sse2:
      return paths::expSse2(x.data(), out.data(), x.size());
    case Path::avx2:
      return paths::expAvx2(x.data(), out.data(), x.size());
    case Path::avx2Fma:
      return paths::expAvx2Fma(x.data(), out.data(), x.size());
  }
}

void log(Path path, std::span<const float> x, std::span<float> out) {
  requireSameLength(x.size(), out.size(), "log");
  requireAvailable(path);
  switch (path) {
    case Path::scalar:
      for (std::size_t j = 0; j < x.size(); ++j) out[j] = std::log(x[j]);
      return;
    case Path::sse2:
      return paths::logSse2(x.data(), out.data(), x.size());
    case Path::avx2:
      return paths::logAvx2(x.data(), out.data(), x.size());
    case Path::avx2Fma:
      return paths::logAvx2Fma(x.data(), out.data(), x.size());
  }
}

void pow(Path path, std::span<const float> x, std::span<const float> y, std::span<float> out) {
  // Two comparisons against x tie all three lengths together, as the one count passed on stands
  // for x, y and out.
  requireSameLength(x.size(), y.size(), "pow");
  requireSameLength(x.size(), out.size(), "pow");
  requireAvailable(path);
  switch (path) {
    case Path::scalar:
      for (std::size_t j = 0; j < x.size(); ++j) out[j] = std::pow(x[j], y[j]);
      return;
    case Path::sse2:
      return paths::powSse2(x.data(), y.data(), out.data(), x.size());
    case Path::avx2:
      return paths::powAvx2(x.data(), y.data(), out.data(), x.size());
    case Path::avx2Fma:
      return paths::powAvx2Fma(x.data(), y.data(), out.data(), x.size());
  }
}

// The first call through this overload also runs the check sample; later calls only read the
// stored choice.
void exp(std::span<const float> x, std::span<float> out) { exp(chosenPath(Function::exp), x, out); }
void log(std::span<const float> x, std::span<float> out) { log(chosenPath(Function::log), x, out); }
void pow(std::span<const float> x, std::span<const float> y, std::span<float> out) {
  pow(chosenPath(Function::pow), x, y, out);
}

}  // namespace pointsnow::lanes

// The C library's single-precision expf, logf and powf for many values at once,
// in the lanes of the vector units, giving for every argument the bits that
// the scalar library function gives on this machine: the ground for stepping
// several ensemble members in lanes with the bits of one member stepped alone.
//
// The vector paths reproduce the C library's own algorithm (GNU C Library
// 2.36: table-driven, evaluated in double), with fused multiply-adds where the
// library's FMA build has them or with none, as its SSE2 build. Which path an
// array goes through is chosen once per function, at the first call: the first
// of avx2Fma, avx2, sse2 whose units the CPU has and which gives the scalar
// function's bits on a fixed sample of arguments (special values, subnormals,
// the library's boundaries, a few thousand structured values); otherwise the
// scalar path, the C library called lane by lane. A different C library, or
// another version, thus costs speed, never bits.
//
// No mutable state: the choice is a function-local constant computed once
// (thread-safe). The vector paths raise floating-point exception flags of
// their own and set no errno; a lane that overflows, underflows or is invalid
// is computed by the scalar function, which sets errno as usual.
#pragma once

#include <span>
#include <string_view>

namespace pointsnow::lanes {

// The ways through which an array can go.
enum class Path {
  scalar,   // the C library's function, lane by lane
  sse2,     // 4 lanes (SSE2), each product and sum rounded: the library's SSE2 build
  avx2,     // 8 lanes (AVX2), each product and sum rounded: the library's SSE2 build
  avx2Fma,  // 8 lanes (AVX2 and FMA), fused where the library's FMA build fuses
};

enum class Function { exp, log, pow };

// The name of a path as the benchmark and the messages print it.
std::string_view pathName(Path path);

// Whether this CPU has the units the path needs (the scalar path always).
bool available(Path path);

// The path chosen for a function on this machine (see above).
Path chosenPath(Function function);

// Whether a path gives the C library's bits for the function on the fixed
// check sample (false if the CPU lacks its units).
bool matchesLibrary(Path path, Function function);

// out[i] = expf(x[i]), logf(x[i]), powf(x[i], y[i]), through the chosen path.
// The spans have one length (otherwise std::invalid_argument); out may be
// the same array as an input, but must not overlap it otherwise.
void exp(std::span<const float> x, std::span<float> out);
void log(std::span<const float> x, std::span<float> out);
void pow(std::span<const float> x, std::span<const float> y, std::span<float> out);

// The same through a given path, for tests and benchmarks; a path the CPU
// lacks is refused with std::invalid_argument.
void exp(Path path, std::span<const float> x, std::span<float> out);
void log(Path path, std::span<const float> x, std::span<float> out);
void pow(Path path, std::span<const float> x, std::span<const float> y, std::span<float> out);

}  // namespace pointsnow::lanes

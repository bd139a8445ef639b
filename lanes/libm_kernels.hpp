// The C library's expf, logf and powf (GNU C Library 2.36, from Arm's
// optimized-routines; LGPL 2.1 or later, notice in libm_tables.hpp), written
// once for a chunk of V::width floats. Each lane does, in double, the
// operations of the library's scalar code in the library's order; with
// Fused, a product and the sum it feeds are one fused multiply-add exactly
// where the library's FMA build (the variant glibc runs on a CPU with FMA and
// AVX2) fuses them, read from its machine code; without, every product and
// sum rounds on its own, as in the library's SSE2 build. A lane whose
// argument takes one of the library's rare branches (overflow, underflow,
// zero, infinity, NaN, a negative or subnormal base) is given to the scalar
// function itself.
//
// Included only by the files that build one vector path (math_avx2.cpp,
// math_sse2.cpp), inside their target region, with a trait V that gives the
// vector types and the few operations that need the instruction set:
//   F, U, I   V::width floats, uint32 and int32 lanes
//   D, Q, L   V::width / 2 doubles, uint64 and int64 lanes (half a chunk)
//   toDouble(F, h), toDouble(I, h)  half h of the chunk, converted exactly
//   toFloat(D lo, D hi)             both halves rounded to float, one chunk
//   fma(D, D, D)                    fused multiply-add (only when Fused)
//   splat(double)                   every lane the value
//   load(const float*), store(float*, F)  one chunk from and to memory
//   bits(I mask), bits(L mask)      a lane mask as an integer, bit j for lane j
//   notBelow126(D)                  the lanes whose magnitude is not below 126 (or NaN)
//   pairs(const double (*table)[2], I index, int h, D& a, D& b)
//                                   a, b = table[index] of half h's lanes
//   gather(const uint64_t* table, Q index)        table[index]
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lanes/libm_tables.hpp"

namespace pointsnow::lanes::libm {
namespace {

// The bits of one vector as another of the same size (defined here, in the
// target region, so that no function outside it passes a wide vector).
template <class To, class From>
inline To as(From v) {
  static_assert(sizeof(To) == sizeof(From));
  return __builtin_bit_cast(To, v);
}

template <class V, bool Fused>
inline typename V::D mulAdd(typename V::D a, typename V::D b, typename V::D c) {
  if constexpr (Fused) {
    return V::fma(a, b, c);
  } else {
    return a * b + c;  // two roundings: the build compiles with -ffp-contract=off
  }
}

// Table entries loaded lane by lane, for a trait without a gather instruction.
template <class V>
inline typename V::Q gatherEach(const std::uint64_t* table, typename V::Q index) {
  typename V::Q out;
  for (int j = 0; j < V::width / 2; ++j) out[j] = table[index[j]];
  return out;
}

// 2^(k/32) * (1 + C2 r + C1 r^2 + C0 r^3) with k/32 + r = xd (the common tail of
// expf, in units scaled by 32, and powf, unscaled), from k's bits ki.
template <class V, bool Fused>
inline typename V::D exp2Tail(typename V::D r, typename V::Q ki, const double* poly) {
  using D = typename V::D;
  using Q = typename V::Q;
  Q t = V::gather(exp2Table, ki & std::uint64_t{31});
  t += ki << 47;
  const D s = as<D>(t);
  const D z = mulAdd<V, Fused>(V::splat(poly[0]), r, V::splat(poly[1]));
  const D r2 = r * r;
  D y = mulAdd<V, Fused>(V::splat(poly[2]), r, V::splat(1.0));
  y = mulAdd<V, Fused>(z, r2, y);
  return y * s;
}

template <class V, bool Fused>
inline void expChunk(const float* in, float* out) {
  using F = typename V::F;
  using U = typename V::U;
  using D = typename V::D;
  using Q = typename V::Q;
  const F xv = V::load(in);
  const U ix = as<U>(xv);
  // |x| >= 88, infinite or NaN: the library's own branch.
  const unsigned special = V::bits(((ix >> 20) & 0x7ffu) >= 0x42bu);
  D result[2];
  for (int h = 0; h < 2; ++h) {
    const D xd = V::toDouble(xv, h);
    const D invLn2N = V::splat(expInvLn2Scaled);
    const D shift = V::splat(expShift);
    D kd;
    D r;
    if constexpr (Fused) {
      // The FMA build fuses z = x * 32/ln2 into both sums that use it.
      kd = V::fma(invLn2N, xd, shift);
    } else {
      kd = invLn2N * xd + shift;
    }
    const Q ki = as<Q>(kd);
    kd -= shift;
    if constexpr (Fused) {
      r = V::fma(invLn2N, xd, -kd);
    } else {
      r = invLn2N * xd - kd;
    }
    result[h] = exp2Tail<V, Fused>(r, ki, expPolyScaled);
  }
  const F y = V::toFloat(result[0], result[1]);
  if (special == 0) {
    V::store(out, y);
    return;
  }
  // Every argument is read before out, which may be the argument's array, is written.
  float o[V::width];
  V::store(o, y);
  for (int j = 0; j < V::width; ++j) {
    if (special & (1u << j)) o[j] = std::exp(in[j]);
  }
  std::memcpy(out, o, sizeof o);
}

template <class V, bool Fused>
inline void logChunk(const float* in, float* out) {
  using F = typename V::F;
  using U = typename V::U;
  using I = typename V::I;
  using D = typename V::D;
  const F xv = V::load(in);
  const U ix = as<U>(xv);
  // Below the smallest normal, negative, infinite or NaN: the library's
  // branch; and 1, for which the library returns +0 in any rounding mode.
  const unsigned special = V::bits((ix - 0x00800000u >= 0x7f800000u - 0x00800000u) | (ix == 0x3f800000u));
  // x = 2^k z with z in [0x3f330000, twice that), in subinterval i.
  const U tmp = ix - 0x3f330000u;
  const I i = as<I>(tmp >> 19) & 15;
  const I k = as<I>(tmp) >> 23;
  const U iz = ix - (tmp & 0xff800000u);
  const F zf = as<F>(iz);
  D result[2];
  for (int h = 0; h < 2; ++h) {
    D invc;
    D logc;
    V::pairs(logTable, i, h, invc, logc);
    const D z = V::toDouble(zf, h);
    const D kd = V::toDouble(k, h);
    const D r = mulAdd<V, Fused>(z, invc, V::splat(-1.0));
    const D y0 = mulAdd<V, Fused>(kd, V::splat(logLn2), logc);
    const D r2 = r * r;
    D y = mulAdd<V, Fused>(V::splat(logPoly[1]), r, V::splat(logPoly[2]));
    y = mulAdd<V, Fused>(V::splat(logPoly[0]), r2, y);
    result[h] = mulAdd<V, Fused>(y, r2, y0 + r);
  }
  const F y = V::toFloat(result[0], result[1]);
  if (special == 0) {
    V::store(out, y);
    return;
  }
  // Every argument is read before out, which may be the argument's array, is written.
  float o[V::width];
  V::store(o, y);
  for (int j = 0; j < V::width; ++j) {
    if (special & (1u << j)) o[j] = std::log(in[j]);
  }
  std::memcpy(out, o, sizeof o);
}

template <class V, bool Fused>
inline void powChunk(const float* inX, const float* inY, float* out) {
  using F = typename V::F;
  using U = typename V::U;
  using I = typename V::I;
  using D = typename V::D;
  using Q = typename V::Q;
  const F xv = V::load(inX);
  const F ev = V::load(inY);
  const U ix = as<U>(xv);
  const U iy = as<U>(ev);
  // The base not a positive normal number, or the exponent zero, infinite or
  // NaN: the library's branch (it also takes negative and subnormal bases).
  unsigned special = V::bits((ix - 0x00800000u >= 0x7f800000u - 0x00800000u) | (2u * iy - 1u >= 2u * 0x7f800000u - 1u));
  const U tmp = ix - 0x3f330000u;
  const I i = as<I>(tmp >> 19) & 15;
  const U top = tmp & 0xff800000u;
  const U iz = ix - top;
  const I k = as<I>(top) >> 23;
  const F zf = as<F>(iz);
  D result[2];
  for (int h = 0; h < 2; ++h) {
    // log2(x) = log1p(z/c - 1)/ln2 + log2(c) + k
    D invc;
    D logc;
    V::pairs(log2Table, i, h, invc, logc);
    const D z = V::toDouble(zf, h);
    const D kd = V::toDouble(k, h);
    const D r = mulAdd<V, Fused>(z, invc, V::splat(-1.0));
    const D y0 = logc + kd;
    const D r2 = r * r;
    D y = mulAdd<V, Fused>(V::splat(log2Poly[0]), r, V::splat(log2Poly[1]));
    const D p = mulAdd<V, Fused>(V::splat(log2Poly[2]), r, V::splat(log2Poly[3]));
    const D r4 = r2 * r2;
    D q = mulAdd<V, Fused>(V::splat(log2Poly[4]), r, y0);
    q = mulAdd<V, Fused>(p, r2, q);
    const D logx = mulAdd<V, Fused>(y, r4, q);
    const D ylogx = V::toDouble(ev, h) * logx;
    // |y log2 x| >= 126 (or NaN): overflow and underflow are the library's
    // branch. The library tests the top 16 bits of |ylogx| against those of
    // 126, which is the same as this comparison.
    special |= V::bits(V::notBelow126(ylogx)) << (h * (V::width / 2));
    // 2^ylogx, k/32 + r = ylogx
    const D shift = V::splat(exp2Shift);
    D kd2 = ylogx + shift;
    const Q ki = as<Q>(kd2);
    kd2 -= shift;
    result[h] = exp2Tail<V, Fused>(ylogx - kd2, ki, exp2Poly);
  }
  const F y = V::toFloat(result[0], result[1]);
  if (special == 0) {
    V::store(out, y);
    return;
  }
  // Every argument is read before out, which may be the argument's array, is written.
  float o[V::width];
  V::store(o, y);
  for (int j = 0; j < V::width; ++j) {
    if (special & (1u << j)) o[j] = std::pow(inX[j], inY[j]);
  }
  std::memcpy(out, o, sizeof o);
}

// A whole array: full chunks in place, the tail through a padded chunk.
template <int width, class Chunk>
inline void overArray(const float* in, float* out, std::size_t n, Chunk chunk) {
  std::size_t done = 0;
  for (; done + width <= n; done += width) chunk(in + done, out + done);
  if (done < n) {
    float a[width];
    float b[width];
    for (int j = 0; j < width; ++j) a[j] = 1.0f;
    std::memcpy(a, in + done, (n - done) * sizeof(float));
    chunk(a, b);
    std::memcpy(out + done, b, (n - done) * sizeof(float));
  }
}

template <int width, class Chunk>
inline void overArrays(const float* inX, const float* inY, float* out, std::size_t n, Chunk chunk) {
  std::size_t done = 0;
  for (; done + width <= n; done += width) chunk(inX + done, inY + done, out + done);
  if (done < n) {
    float a[width];
    float b[width];
    float c[width];
    for (int j = 0; j < width; ++j) a[j] = b[j] = 1.0f;
    std::memcpy(a, inX + done, (n - done) * sizeof(float));
    std::memcpy(b, inY + done, (n - done) * sizeof(float));
    chunk(a, b, c);
    std::memcpy(out + done, c, (n - done) * sizeof(float));
  }
}

}  // namespace
}  // namespace pointsnow::lanes::libm

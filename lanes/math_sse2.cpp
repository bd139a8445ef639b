// The 4-lane path (SSE2, which every x86-64 CPU has), each product and sum
// rounded on its own as in the C library's SSE2 build.
#include <emmintrin.h>

#include <cstdint>

#include "lanes/libm_kernels.hpp"
#include "lanes/paths.hpp"

namespace pointsnow::lanes::paths {
namespace {

// The vector operations that the kernel templates take as a parameter. One F of four floats
// corresponds to two D of two doubles, and h picks the half: 0 for lanes 0 and 1, otherwise lanes
// 2 and 3.
struct Sse2 {
  static constexpr int width = 4;
  using F = float __attribute__((vector_size(16)));
  using U = std::uint32_t __attribute__((vector_size(16)));
  using I = std::int32_t __attribute__((vector_size(16)));
  using D = double __attribute__((vector_size(16)));
  using Q = std::uint64_t __attribute__((vector_size(16)));
  using L = std::int64_t __attribute__((vector_size(16)));

  static D splat(double v) { return _mm_set1_pd(v); }
  static F load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, F v) { _mm_storeu_ps(p, v); }
  // The conversion reads only the two low floats, so movehl first brings lanes 2 and 3 down.
  static D toDouble(F v, int h) { return h == 0 ? _mm_cvtps_pd(v) : _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
  static D toDouble(I v, int h) {
    const __m128i w = libm::as<__m128i>(v);
    // 0xee selects elements 2, 3, 2, 3, putting the upper two integers where the conversion reads
    // them.
    return h == 0 ? _mm_cvtepi32_pd(w) : _mm_cvtepi32_pd(_mm_shuffle_epi32(w, 0xee));
  }
  static F toFloat(D lo, D hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }
  // Two pairs {a, b}, one 16-byte load each, transposed.
  static void pairs(const double (*table)[2], I index, int h, D& a, D& b) {
    // For h = 1 this loads the rows for index lanes 2 and 3, {a2, b2} and {a3, b3}; the unpacks
    // then give a = {a2, a3} and b = {b2, b3}.
    const __m128d p0 = _mm_loadu_pd(table[index[h * 2]]);
    const __m128d p1 = _mm_loadu_pd(table[index[h * 2 + 1]]);
    a = _mm_unpacklo_pd(p0, p1);
    b = _mm_unpackhi_pd(p0, p1);
  }
  static L notBelow126(D v) {
    // -0.0 has only the sign bit set, so andnot leaves |v|. The not-less-than comparison is also
    // true for NaN: 125.9 gives zeros, while 126, -130 and NaN give all ones.
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
    return libm::as<L>(_mm_cmpnlt_pd(magnitude, _mm_set1_pd(126.0)));
  }
  static Q gather(const std::uint64_t* table, Q index) { return libm::gatherEach<Sse2>(table, index); }
  // Lane j's sign bit becomes bit j of the result.
  static unsigned bits(I mask) { return static_cast<unsigned>(_mm_movemask_ps(libm::as<__m128>(mask))); }
  static unsigned bits(L mask) { return static_cast<unsigned>(_mm_movemask_pd(libm::as<__m128d>(mask))); }
};

}  // namespace

void expSse2(const float* x, float* out, std::size_t n) {
  libm::overArray<4>(x, out, n, [](const float* a, float* b) { libm::expChunk<Sse2, false>(a, b); });
}
void logSse2(const float* x, float* out, std::size_t n) {
  libm::overArray<4>(x, out, n, [](const float* a, float* b) { libm::logChunk<Sse2, false>(a, b); });
}
void powSse2(const float* x, const float* y, float* out, std::size_t n) {
  libm::overArrays<4>(x, y, out, n,
                      [](const float* a, const float* b, float* c) { libm::powChunk<Sse2, false>(a, b, c); });
}

}  // namespace pointsnow::lanes::paths

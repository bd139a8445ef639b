// The 8-lane paths (AVX2; AVX2 and FMA). Every function of this file is
// compiled for those units (the pragma gives each the attribute
// target("avx2,fma")); the dispatcher calls them only on a CPU that has them.
#include <immintrin.h>

// Every standard header the kernels use comes before the target region, so
// that none of its inline functions is compiled for AVX2 here and then
// chosen by the linker for a caller on any CPU.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lanes/paths.hpp"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

#include "lanes/libm_kernels.hpp"

namespace pointsnow::lanes::paths {
namespace {

struct Avx2 {
  static constexpr int width = 8;
  using F = float __attribute__((vector_size(32)));
  using U = std::uint32_t __attribute__((vector_size(32)));
  using I = std::int32_t __attribute__((vector_size(32)));
  using D = double __attribute__((vector_size(32)));
  using Q = std::uint64_t __attribute__((vector_size(32)));
  using L = std::int64_t __attribute__((vector_size(32)));

  static D splat(double v) { return _mm256_set1_pd(v); }
  static F load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  static D fma(D a, D b, D c) { return _mm256_fmadd_pd(a, b, c); }
  static D toDouble(F v, int h) {
    return h == 0 ? _mm256_cvtps_pd(_mm256_castps256_ps128(v)) : _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
  }
  static D toDouble(I v, int h) {
    const __m256i w = libm::as<__m256i>(v);
    return h == 0 ? _mm256_cvtepi32_pd(_mm256_castsi256_si128(w)) : _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1));
  }
  static F toFloat(D lo, D hi) { return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)); }
  // Four pairs {a, b}, one 16-byte load each, transposed.
  static void pairs(const double (*table)[2], I index, int h, D& a, D& b) {
    const int o = h * 4;
    const __m256d p02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table[index[o]])),
                                             _mm_loadu_pd(table[index[o + 2]]), 1);
    const __m256d p13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table[index[o + 1]])),
                                             _mm_loadu_pd(table[index[o + 3]]), 1);
    a = _mm256_unpacklo_pd(p02, p13);
    b = _mm256_unpackhi_pd(p02, p13);
  }
  static L notBelow126(D v) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
    return libm::as<L>(_mm256_cmp_pd(magnitude, _mm256_set1_pd(126.0), _CMP_NLT_UQ));
  }
  // The exponential's table through a gather instruction (faster here than four loads).
  static Q gather(const std::uint64_t* table, Q index) {
    const __m256i all = _mm256_set1_epi64x(-1);
    return libm::as<Q>(_mm256_mask_i64gather_epi64(_mm256_setzero_si256(), reinterpret_cast<const long long*>(table),
                                                   libm::as<__m256i>(index), all, 8));
  }
  static unsigned bits(I mask) { return static_cast<unsigned>(_mm256_movemask_ps(libm::as<__m256>(mask))); }
  static unsigned bits(L mask) { return static_cast<unsigned>(_mm256_movemask_pd(libm::as<__m256d>(mask))); }
};

}  // namespace

void expAvx2Fma(const float* x, float* out, std::size_t n) {
  libm::overArray<8>(x, out, n, [](const float* a, float* b) { libm::expChunk<Avx2, true>(a, b); });
}
void logAvx2Fma(const float* x, float* out, std::size_t n) {
  libm::overArray<8>(x, out, n, [](const float* a, float* b) { libm::logChunk<Avx2, true>(a, b); });
}
void powAvx2Fma(const float* x, const float* y, float* out, std::size_t n) {
  libm::overArrays<8>(x, y, out, n,
                      [](const float* a, const float* b, float* c) { libm::powChunk<Avx2, true>(a, b, c); });
}
void expAvx2(const float* x, float* out, std::size_t n) {
  libm::overArray<8>(x, out, n, [](const float* a, float* b) { libm::expChunk<Avx2, false>(a, b); });
}
void logAvx2(const float* x, float* out, std::size_t n) {
  libm::overArray<8>(x, out, n, [](const float* a, float* b) { libm::logChunk<Avx2, false>(a, b); });
}
void powAvx2(const float* x, const float* y, float* out, std::size_t n) {
  libm::overArrays<8>(x, y, out, n,
                      [](const float* a, const float* b, float* c) { libm::powChunk<Avx2, false>(a, b, c); });
}

}  // namespace pointsnow::lanes::paths

#pragma GCC pop_options

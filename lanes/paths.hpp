// The array functions of each vector path (math_avx2.cpp, math_sse2.cpp),
// called by the dispatcher (math.cpp) only on a CPU that has their units.
#pragma once

#include <cstddef>

namespace pointsnow::lanes::paths {

void expAvx2Fma(const float* x, float* out, std::size_t n);
void logAvx2Fma(const float* x, float* out, std::size_t n);
void powAvx2Fma(const float* x, const float* y, float* out, std::size_t n);
void expAvx2(const float* x, float* out, std::size_t n);
void logAvx2(const float* x, float* out, std::size_t n);
void powAvx2(const float* x, const float* y, float* out, std::size_t n);
void expSse2(const float* x, float* out, std::size_t n);
void logSse2(const float* x, float* out, std::size_t n);
void powSse2(const float* x, const float* y, float* out, std::size_t n);

}  // namespace pointsnow::lanes::paths

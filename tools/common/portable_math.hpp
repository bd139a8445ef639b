// Elementary functions computed from IEEE double additions, multiplications,
// divisions and square roots only, so that a generated weather series is the
// same bit for bit with every compiler, C library and processor. (The C
// library's exp, log, sin and cos may differ in the last bit between
// implementations, which could flip a printed digit.) Accuracy is a few units
// in the last place over the ranges the tools use.
#pragma once

namespace pointsnow::tools::portable {

inline constexpr double pi = 3.14159265358979323846;

double exp(double x);
double log(double x);  // x > 0; NaN otherwise
double sin(double x);  // accurate for |x| below about 1e6
double cos(double x);
double pow(double base, double exponent);  // base > 0

}  // namespace pointsnow::tools::portable

#include "tools/common/portable_math.hpp"

#include <cmath>
#include <limits>

namespace pointsnow::tools::portable {

namespace {

// ln 2 split so that k * ln2High is exact for the |k| the tools meet.
constexpr double ln2High = 6.93147180369123816490e-01;
constexpr double ln2Low = 1.90821492927058770002e-10;
constexpr double ln2 = 0.69314718055994530942;

// pi/2 in three parts (Cody and Waite) for the reduction of sin and cos.
constexpr double halfPi1 = 1.57079632673412561417e+00;
constexpr double halfPi2 = 6.07710050650619224932e-11;
constexpr double halfPi3 = 2.02226624879595063154e-21;
constexpr double twoOverPi = 6.36619772367581382433e-01;

// Taylor series of exp(r) for |r| <= ln2/2, highest terms first.
double expReduced(double r) {
  double sum = 1.0;
  for (int n = 17; n >= 1; --n) sum = 1.0 + sum * r / n;
  return sum;
}

// sin(r) and cos(r) for |r| <= pi/4 by their Taylor series.
double sinReduced(double r) {
  const double r2 = r * r;
  double sum = 1.0;
  for (int n = 21; n >= 3; n -= 2) sum = 1.0 - sum * r2 / (n * (n - 1));
  return r * sum;
}

double cosReduced(double r) {
  const double r2 = r * r;
  double sum = 1.0;
  for (int n = 22; n >= 2; n -= 2) sum = 1.0 - sum * r2 / (n * (n - 1));
  return sum;
}

// x = r + turns * pi/2 with |r| <= pi/4.
struct QuarterTurns {
  double r;
  long turns;
};

QuarterTurns reduceQuarterTurns(double x) {
  const double k = std::floor(x * twoOverPi + 0.5);
  return {((x - k * halfPi1) - k * halfPi2) - k * halfPi3, static_cast<long>(k)};
}

// sin(r + turns * pi/2): the series and the sign of the quarter the angle is in.
double sinOfQuarterTurns(double r, long turns) {
  switch (turns & 3) {
    case 0:
      return sinReduced(r);
    case 1:
      return cosReduced(r);
    case 2:
      return -sinReduced(r);
    default:
      return -cosReduced(r);
  }
}

// Scales by 2^k through exact multiplications by powers of two.
double scaleByPowerOfTwo(double value, int k) {
  while (k > 1000) {
    value *= 0x1.0p1000;
    k -= 1000;
  }
  while (k < -1000) {
    value *= 0x1.0p-1000;
    k += 1000;
  }
  return std::ldexp(value, k);
}

}  // namespace

double exp(double x) {
  if (std::isnan(x)) return x;
  if (x > 709.78) return std::numeric_limits<double>::infinity();
  if (x < -745.2) return 0.0;
  const double k = std::floor(x / ln2 + 0.5);
  const double r = (x - k * ln2High) - k * ln2Low;
  return scaleByPowerOfTwo(expReduced(r), static_cast<int>(k));
}

double log(double x) {
  if (std::isnan(x) || x < 0.0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0.0) return -std::numeric_limits<double>::infinity();
  if (std::isinf(x)) return x;
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // x = m * 2^exponent, m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    exponent -= 1;
  }
  // log(m) = 2 atanh(s) with s = (m - 1) / (m + 1), |s| <= 0.1716.
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double sum = 0.0;
  for (int n = 25; n >= 3; n -= 2) sum = (sum + 1.0 / n) * s2;
  const double logM = 2.0 * s + 2.0 * s * sum;
  return exponent * ln2High + (exponent * ln2Low + logM);
}

double sin(double x) {
  if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
  const QuarterTurns reduced = reduceQuarterTurns(x);
  return sinOfQuarterTurns(reduced.r, reduced.turns);
}

// cos(x) = sin(x + pi/2): one quarter turn further.
double cos(double x) {
  if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
  const QuarterTurns reduced = reduceQuarterTurns(x);
  return sinOfQuarterTurns(reduced.r, reduced.turns + 1);
}

double pow(double base, double exponent) {
  if (base == 1.0 || exponent == 0.0) return 1.0;
  return exp(exponent * log(base));
}

}  // namespace pointsnow::tools::portable

// The one-variable scheme shared by the canopy solver and each pass of the
// surface solver: the temperature at which an energy balance closes, found by
// a Newton iteration with a numerical derivative and, when that fails, by
// bisection on a narrow bracket around the air temperature, then on a wide one.
//
// The balance must fall as the temperature rises (a surplus means the balance
// closes at a higher temperature); the bisection relies on this and does not
// check which end of the bracket is positive.
#pragma once

#include <cmath>

#include "model/common/records.hpp"

namespace pointsnow {

// Brackets around the air temperature (K) and the temperature assumed when
// neither holds a change of sign.
constexpr float narrowBelowAir = 20.0f;
constexpr float narrowAboveAir = 10.0f;
constexpr float wideBelowAir = 150.0f;
constexpr float wideAboveAir = 100.0f;
constexpr float failureTemperature = 273.15f;  // (K)
constexpr float halvingLn2 = 0.6931472f;       // for the number of halvings

// The constants and message texts of one use of the scheme.
struct BalanceScheme {
  float perturbation;      // the derivative compares the balance at T and at perturbation * T (-)
  float stepFactor;        // 1 - perturbation, as the Newton step uses it (-)
  float tolerance;         // largest change of an iterate that counts as converged (K)
  int iterationLimit;      // Newton iterations before bisection takes over
  float guardBelowAir;     // an iterate this far below the air temperature abandons the iteration (K)
  float resolution;        // width to which bisection narrows its bracket (K)
  const char* largeRange;  // first line of the wide-bracket notice
  const char* failed;      // first line of the failure notice
  const char* assumed;     // last line of the failure notice
};

// Console notices of the bisection (free-format lines).
void writeLargeRangeNotice(const BalanceScheme& scheme, const StepNotices& notices);
void writeBisectionReport(const StepNotices& notices, float T, float closure, int halvings);
void writeFailureNotice(const BalanceScheme& scheme, const StepNotices& notices);

// trunc(ln(width / resolution) / ln 2); 0 for a width that gives no number.
int halvingCount(float width, float resolution);

// Bisection of closure(T) on the narrow, then the wide bracket around TaK (K).
template <typename Closure>
float bisectBalance(const BalanceScheme& scheme, float TaK, const StepNotices& notices, const Closure& closure) {
  float lo = TaK - narrowBelowAir;
  float hi = TaK + narrowAboveAir;
  bool wide = false;
  if (closure(lo) * closure(hi) > 0.0f) {
    lo = TaK - wideBelowAir;
    hi = TaK + wideAboveAir;
    if (closure(lo) * closure(hi) > 0.0f) {
      writeFailureNotice(scheme, notices);
      return failureTemperature;
    }
    wide = true;
    writeLargeRangeNotice(scheme, notices);
  }

  const int halvings = halvingCount(hi - lo, scheme.resolution);
  float T = (hi + lo) * 0.5f;
  for (int i = 0; i < halvings; ++i) {
    T = (hi + lo) * 0.5f;
    // A surplus moves the lower end up; an exact zero moves the upper end.
    if (closure(T) > 0.0f) {
      lo = T;
    } else {
      hi = T;
    }
  }
  if (wide) writeBisectionReport(notices, T, closure(T), halvings);
  return T;
}

// The balance at a Newton iterate T and at its perturbed value Tp.
struct NewtonSample {
  float f;
  float fp;
};

// A closure may evaluate the two at once (closure.twoAt(T, Tp), the same
// values in vector lanes); otherwise closure(T), then closure(Tp).
template <typename Closure>
NewtonSample newtonSample(const Closure& closure, float T, float Tp) {
  if constexpr (requires { closure.twoAt(T, Tp); }) {
    return closure.twoAt(T, Tp);
  } else {
    const float f = closure(T);
    const float fp = closure(Tp);
    return {f, fp};
  }
}

// A balance of two temperatures with the second and the precipitation heat
// held, as a closure of the first: closure(T, held, q). It evaluates two
// first temperatures at once where the balance can (balance.twoAt(T1, T2,
// held, q)).
template <typename Balance>
struct HeldBalance {
  const Balance& balance;
  float held;
  float q;
  float operator()(float T) const { return balance(T, held, q); }
  NewtonSample twoAt(float T1, float T2) const requires requires(const Balance& b, float v) { b.twoAt(v, v, v, v); }
  { return balance.twoAt(T1, T2, held, q); }
};

// Temperature (K) closing closure(T), starting the iteration from `start`.
template <typename Closure>
float solveBalance(const BalanceScheme& scheme, float start, float TaK, const StepNotices& notices,
                   const Closure& closure) {
  float T = start;
  for (int iterations = 1;; ++iterations) {
    const NewtonSample sample = newtonSample(closure, T, scheme.perturbation * T);
    const float f = sample.f;
    const float fp = sample.fp;
    // No test on f - fp: a flat balance gives a step that is not a number,
    // which fails every comparison below and leaves the choice to bisection.
    const float Tnew = T - scheme.stepFactor * f * T / (f - fp);
    if (Tnew < TaK - scheme.guardBelowAir) break;
    const float change = std::fabs(Tnew - T);
    if (change > scheme.tolerance && iterations < scheme.iterationLimit) {
      T = Tnew;
      continue;
    }
    if (change <= scheme.tolerance) return Tnew;
    break;
  }
  return bisectBalance(scheme, TaK, notices, closure);
}

}  // namespace pointsnow

// The es-mda update in double precision, each quantity in the order the
// update is written: member means, anomalies, the cross- and auto-covariances
// over the members (divided by members - 1), the gain from the solution of
// (C_dd + alpha R) X = I by Gaussian elimination with partial pivoting, and
// each member moved by its innovation times the gain. Sums run over the
// members (or the observations) in their order.
#include "assimilate/esmda.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "pointsnow/errors.hpp"
#include "pointsnow/perturbation.hpp"

namespace pointsnow::assimilation {

namespace {

// A constant updated as its logarithm: a factor (not a bounded logit offset).
bool asLogarithm(std::size_t v) { return perturbedValues[v].factor && !perturbedValues[v].logit(); }

// Solves a X = I for the m x m matrix `a` (row-major, overwritten by its LU
// factors): false when a pivot is exactly 0 (the system is singular).
bool inverse(std::vector<double>& a, std::size_t m, std::vector<double>& x) {
  std::vector<std::size_t> pivot(m);
  for (std::size_t j = 0; j < m; ++j) {
    std::size_t p = j;  // the first row of the largest magnitude
    for (std::size_t i = j + 1; i < m; ++i) {
      if (std::fabs(a[i * m + j]) > std::fabs(a[p * m + j])) p = i;
    }
    pivot[j] = p;
    if (a[p * m + j] == 0.0) return false;
    if (p != j) {
      for (std::size_t k = 0; k < m; ++k) std::swap(a[j * m + k], a[p * m + k]);
    }
    const double reciprocal = 1.0 / a[j * m + j];
    for (std::size_t i = j + 1; i < m; ++i) a[i * m + j] *= reciprocal;
    for (std::size_t i = j + 1; i < m; ++i) {
      const double l = a[i * m + j];
      for (std::size_t k = j + 1; k < m; ++k) a[i * m + k] -= l * a[j * m + k];
    }
  }
  // The right-hand side I with the rows swapped as the pivots were, then L and U.
  x.assign(m * m, 0.0);
  for (std::size_t i = 0; i < m; ++i) x[i * m + i] = 1.0;
  for (std::size_t j = 0; j < m; ++j) {
    if (pivot[j] != j) {
      for (std::size_t k = 0; k < m; ++k) std::swap(x[j * m + k], x[pivot[j] * m + k]);
    }
  }
  for (std::size_t c = 0; c < m; ++c) {
    for (std::size_t i = 1; i < m; ++i) {
      double s = x[i * m + c];
      for (std::size_t k = 0; k < i; ++k) s -= a[i * m + k] * x[k * m + c];
      x[i * m + c] = s;
    }
    for (std::size_t i = m; i-- > 0;) {
      double s = x[i * m + c];
      for (std::size_t k = i + 1; k < m; ++k) s -= a[i * m + k] * x[k * m + c];
      x[i * m + c] = s / a[i * m + i];
    }
  }
  return true;
}

}  // namespace

EsMdaMembers esMdaUpdate(const EsMdaMembers& now, const std::vector<float>& predicted,
                         const std::vector<Observation>& observations, const std::vector<double>& noise,
                         const EsMdaSettings& settings) {
  const std::size_t n = now.members;
  const std::size_t m = observations.size();
  const std::size_t values = perturbedValueCount;
  const std::size_t parameters = settings.bounds.size();
  const std::size_t updated = settings.updated.size();
  const std::size_t width = updated + parameters;  // of theta, a member's updated values
  if (now.constants.size() != n * values || now.parameters.size() != n * parameters || predicted.size() != m * n ||
      noise.size() != n * m) {
    throw InputError("es-mda: expected the constants, parameters, predictions and noise of " + std::to_string(n) +
                     " members and " + std::to_string(m) + " observations");
  }
  for (const std::size_t v : settings.updated) {
    if (v >= values) throw InputError("es-mda: no perturbed value " + std::to_string(v));
  }
  // theta: the updated constants (factors as logarithms) and the parameters.
  std::vector<double> theta(n * width);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < updated; ++j) {
      const std::size_t v = settings.updated[j];
      const auto c = static_cast<double>(now.constants[i * values + v]);
      theta[i * width + j] = asLogarithm(v) ? std::log(std::max(c, 1e-6)) : c;
    }
    for (std::size_t p = 0; p < parameters; ++p) theta[i * width + updated + p] = now.parameters[i * parameters + p];
  }
  // The members that gave every value.
  std::vector<std::size_t> good;
  for (std::size_t i = 0; i < n; ++i) {
    bool all = true;
    for (std::size_t k = 0; k < m; ++k) all = all && std::isfinite(predicted[k * n + i]);
    if (all) good.push_back(i);
  }
  const std::size_t g = good.size();
  if (g < 2) throw InputError("es-mda: fewer than 2 members ran the whole season");
  const auto count = static_cast<double>(g);
  std::vector<double> dMean(m, 0.0), tMean(width, 0.0);
  for (const std::size_t i : good) {
    for (std::size_t k = 0; k < m; ++k) dMean[k] += static_cast<double>(predicted[k * n + i]);
    for (std::size_t j = 0; j < width; ++j) tMean[j] += theta[i * width + j];
  }
  for (double& v : dMean) v /= count;
  for (double& v : tMean) v /= count;
  std::vector<double> da(g * m), ta(g * width);
  for (std::size_t r = 0; r < g; ++r) {
    for (std::size_t k = 0; k < m; ++k) da[r * m + k] = static_cast<double>(predicted[k * n + good[r]]) - dMean[k];
    for (std::size_t j = 0; j < width; ++j) ta[r * width + j] = theta[good[r] * width + j] - tMean[j];
  }
  const double dof = count - 1.0;
  std::vector<double> ctd(width * m), a(m * m);
  for (std::size_t j = 0; j < width; ++j) {
    for (std::size_t k = 0; k < m; ++k) {
      double s = 0.0;
      for (std::size_t r = 0; r < g; ++r) s += ta[r * width + j] * da[r * m + k];
      ctd[j * m + k] = s / dof;
    }
  }
  for (std::size_t k = 0; k < m; ++k) {
    for (std::size_t l = 0; l < m; ++l) {
      double s = 0.0;
      for (std::size_t r = 0; r < g; ++r) s += da[r * m + k] * da[r * m + l];
      a[k * m + l] = s / dof;
    }
    a[k * m + k] = a[k * m + k] + settings.inflation * (observations[k].sd * observations[k].sd);
  }
  std::vector<double> x;
  if (!inverse(a, m, x)) {
    throw InputError("es-mda: the update of iteration " + std::to_string(settings.iteration + 1) +
                     " has no solution (the members' predictions and the observation errors leave its system "
                     "singular): give the observations a larger error or more members");
  }
  std::vector<double> gain(width * m);  // C_td X
  for (std::size_t j = 0; j < width; ++j) {
    for (std::size_t k = 0; k < m; ++k) {
      double s = 0.0;
      for (std::size_t l = 0; l < m; ++l) s += ctd[j * m + l] * x[l * m + k];
      gain[j * m + k] = s;
    }
  }
  const double scale = std::sqrt(settings.inflation);
  std::vector<double> innovation(m);
  EsMdaMembers next = now;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < m; ++k) {
      const float d = predicted[k * n + i];
      const double y = observations[k].value;
      innovation[k] =
          (y + noise[i * m + k] * (scale * observations[k].sd)) - (std::isfinite(d) ? static_cast<double>(d) : y);
    }
    for (std::size_t j = 0; j < width; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < m; ++k) s += innovation[k] * gain[j * m + k];
      const double t = theta[i * width + j] + s;
      if (j < updated) {
        const std::size_t v = settings.updated[j];
        next.constants[i * values + v] = static_cast<float>(asLogarithm(v) ? std::exp(t) : t);
      } else {
        const auto& [low, high] = settings.bounds[j - updated];
        next.parameters[i * parameters + (j - updated)] = std::min(std::max(t, low), high);
      }
    }
  }
  return next;
}

}  // namespace pointsnow::assimilation

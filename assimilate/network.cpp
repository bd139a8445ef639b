/*
 * Runs a particle filter over many sites at once, each with its own pool of equally many members,
 * where an observation also acts on nearby sites through a distance taper. The input is checked
 * and the geometry built first; then one pass assimilates and an optional second runs without
 * observations. Within a pass the pools run to the next observation step, each site is reweighted
 * and resampled, and only then do sites without observations take new constants from the observing
 * ones. Slot numbers tie the sites together: slot i of one site is combined with slot i of
 * another.
 */
#include "assimilate/network.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "assimilate/pool.hpp"
#include "assimilate/workers.hpp"
#include "pointsnow/ensemble.hpp"
#include "pointsnow/errors.hpp"

namespace pointsnow::assimilation {

namespace {

// The log-likelihood of a member without a finite value at an observation, which gives it no
// weight there.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
// Kinds of draws of the generator (beside the members' own series and the
// point filter's): the correlated fields of the constants, of the jitter, and
// the network's one uniform draw of each resampling.
constexpr std::uint64_t fieldKind = 200;
// The index of a perturbed value is added to each of these bases, so draws of different purposes
// stay apart only while there are at most 100 perturbed values.
constexpr std::uint64_t jitterFieldKind = 300;
constexpr std::uint64_t conditionedKind = 400;
// Stands where other draws have the member's index, so it must stay beyond any member count.
constexpr std::uint64_t networkResamplingStream = 0xfffffffffffffffeULL;
// The most steps run between two writes of the bands. It bounds each site's value buffer, which
// holds kinds x steps x members floats.
constexpr long long longestSegment = 256;
// The share of each site's variance of its own in the correlated fields: the
// Gaussian correlation of sites a fraction of a length apart is near 1, and
// this keeps the matrix positive definite (its Cholesky factor exact to about
// 1e-12) at the cost of fields a 1e-4 of whose variance is unshared.
constexpr double correlationNugget = 1e-4;

// The normal distribution function of one standard normal draw: z = 0 gives 0.5. The cap keeps the
// result below 1, so that the last resampling position, (u + n - 1) / n, stays below 1 too.
double uniformDraw(std::uint64_t seed, std::size_t time) {
  const double z = standardNormal(seed, networkResamplingStream, 0, time);
  return std::min(0.5 * std::erfc(-z / std::sqrt(2.0)), 1.0 - 1e-12);
}

// Lower factor times a vector of draws e(k) = draw(k).
template <typename Draw>
void field(const std::vector<double>& factor, std::size_t n, const Draw& draw, std::vector<double>& out) {
  // The draws have unit variance and are independent, so the result has the covariance L L^T, that
  // is, the correlation matrix the factor came from. Entries above the diagonal are not read.
  std::vector<double> e(n);
  for (std::size_t k = 0; k < n; ++k) e[k] = draw(k);
  out.assign(n, 0.0);
  for (std::size_t s = 0; s < n; ++s) {
    double sum = 0.0;
    for (std::size_t k = 0; k <= s; ++k) sum += factor[s * n + k] * e[k];
    out[s] = sum;
  }
}

// Systematic resampling from one uniform draw: the member each slot becomes,
// a chosen member keeping its own slot, further copies in the slots of the
// members not chosen.
void systematic(const std::vector<double>& weights, double u, std::vector<std::size_t>& assignment,
                std::vector<bool>& isCopy) {
  // Walks n evenly spaced positions along the cumulative weights. With weights 0.5, 0.3, 0.1, 0.1
  // and u = 0.5 the positions 0.125, 0.375, 0.625, 0.875 give the counts 2, 1, 1, 0; slots 0 to 2
  // keep their members and slot 3 becomes a copy of member 0. The test j + 1 < n stops the walk at
  // the last member when rounding leaves the sum of the weights just below a position.
  const std::size_t n = weights.size();
  std::vector<std::size_t> count(n, 0);
  double cumulative = weights[0];
  std::size_t j = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double position = (u + static_cast<double>(i)) / static_cast<double>(n);
    while (cumulative < position && j + 1 < n) cumulative += weights[++j];
    ++count[j];
  }
  assignment.assign(n, 0);
  isCopy.assign(n, false);
  std::vector<std::size_t> extra;
  for (std::size_t m = 0; m < n; ++m) {
    for (std::size_t c = 1; c < count[m]; ++c) extra.push_back(m);
  }
  // The counts add up to n, so there are exactly as many further copies as slots left empty, and
  // `next` can't run past `extra`.
  std::size_t next = 0;
  for (std::size_t m = 0; m < n; ++m) {
    if (count[m] > 0) {
      assignment[m] = m;
    } else {
      assignment[m] = extra[next++];
      isCopy[m] = true;
    }
  }
}

// Solves a x = b for the symmetric positive definite a (n x n, row-major) by
// its Cholesky factor.
std::vector<double> solve(std::vector<double> a, std::vector<double> b, std::size_t n) {
  // Both arguments are taken by value and overwritten: the lower triangle of a becomes the factor,
  // and b becomes first the forward solution, then x. The pivots must be positive for the square
  // root, which the nugget on the diagonal of the kriging matrix provides for.
  for (std::size_t j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (std::size_t k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    a[j * n + j] = std::sqrt(d);
    for (std::size_t i = j + 1; i < n; ++i) {
      double sum = a[i * n + j];
      for (std::size_t k = 0; k < j; ++k) sum -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = sum / a[j * n + j];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    double sum = b[i];
    for (std::size_t k = 0; k < i; ++k) sum -= a[i * n + k] * b[k];
    b[i] = sum / a[i * n + i];
  }
  // Back substitution with the transposed factor: a[k * n + i] is read from the lower triangle, as
  // the upper one still holds the original matrix.
  for (std::size_t i = n; i-- > 0;) {
    double sum = b[i];
    for (std::size_t k = i + 1; k < n; ++k) sum -= a[k * n + i] * b[k];
    b[i] = sum / a[i * n + i];
  }
  return b;
}

// A site that observes nothing: the observing sites within the localisation
// around it, their kriging weights and the share of its field's variance
// they leave.
struct Conditioning {
  std::vector<std::size_t> neighbours;
  std::vector<double> weights;
  // The square root of the share of variance left, as it multiplies a standard normal draw. It
  // keeps the value 1 where there are no neighbours, and such a site is not conditioned at all.
  double sd = 1.0;
};

// What one pass over all sites gives. The outer index is the site, except in observationSteps,
// which the sites share; ess has one entry for each of those steps, weights are those at the end
// of the run, and constants lie flat as [member x values + value].
struct Pass {
  std::vector<std::vector<std::vector<Band>>> bands;  // [site][kind][step]
  std::vector<Snapshot> evaluation;
  std::vector<std::vector<double>> weights;
  std::vector<std::vector<double>> ess;
  std::vector<long long> observationSteps;
  std::vector<std::vector<std::string>> failures;
  std::vector<std::vector<float>> constants;
  long long memberSteps = 0;
};

// Runs all sites through all steps, in segments that end just after an observation step. Without
// `update` no observation is entered, so nothing is reweighted, resampled or conditioned and the
// weights stay 1 / n: the open loop. The sites must already agree in members and steps, since both
// are read from the first site. `factor` correlates the jitter across sites, and `taper` is read
// as [site x count + observing site].
Pass runPass(const std::vector<NetworkSite>& sites, const NetworkOptions& options, const PoolKinds& kinds,
             const std::vector<double>& taper, const std::vector<double>& factor,
             const std::vector<Conditioning>& conditioning, bool update) {
  const std::size_t count = sites.size();
  const std::size_t n = sites[0].members.size();
  const auto steps = static_cast<long long>(sites[0].forcing.records.size());
  const std::size_t kindCount = kinds.kinds.size();
  const Options& o = options.options;
  // The threads are shared out over sites, so each pool gets workers of its own with one thread
  // instead of a second level of parallelism. `inner` is declared before `pools` and so is
  // destroyed after them.
  Workers outer(ensembleThreads(o.threads, count));
  std::vector<std::unique_ptr<Workers>> inner;
  std::vector<std::unique_ptr<Pool>> pools;
  std::vector<std::size_t> rows(n);
  for (std::size_t i = 0; i < n; ++i) rows[i] = i;
  for (std::size_t s = 0; s < count; ++s) inner.push_back(std::make_unique<Workers>(1));
  pools.resize(count);
  outer.forEach(count, [&](std::size_t s) {
    pools[s] = std::make_unique<Pool>(sites[s].forcing, sites[s].members, rows, *inner[s], kinds);
  });

  // Observations by step: (site, observation).
  std::map<long long, std::vector<std::pair<std::size_t, const Observation*>>> byStep;
  if (update) {
    for (std::size_t s = 0; s < count; ++s) {
      for (const Observation& ob : sites[s].observations) byStep[ob.step].emplace_back(s, &ob);
    }
  }
  std::vector<std::map<long long, std::size_t>> evaluationAt(count);
  Pass pass;
  pass.bands.assign(count,
                    std::vector<std::vector<Band>>(kindCount, std::vector<Band>(static_cast<std::size_t>(steps))));
  pass.evaluation.resize(count);
  pass.ess.resize(count);
  for (std::size_t s = 0; s < count; ++s) {
    const auto& evaluation = sites[s].evaluationSteps;
    for (std::size_t e = 0; e < evaluation.size(); ++e) evaluationAt[s].emplace(evaluation[e], e);
    pass.evaluation[s].values.assign(kindCount, std::vector<float>(evaluation.size() * n));
    pass.evaluation[s].weights.assign(evaluation.size() * n, 0.0);
  }
  // The log weights add up unnormalised since a site's last resampling; `weights` are the same in
  // normalised form. The two must change together.
  std::vector<std::vector<double>> logWeights(count, std::vector<double>(n, 0.0));
  std::vector<std::vector<double>> weights(count, std::vector<double>(n, 1.0 / static_cast<double>(n)));
  // Each site's values of the current segment, at (kind x segment + step in the segment) x members
  // + member.
  std::vector<std::vector<float>> values(count);
  // Counts observation steps, not model steps. It indexes the random draws, so each resampling
  // gets new ones.
  std::size_t time = 0;
  long long position = 0;
  const std::size_t valueCount = perturbedValueCount;
  while (position < steps) {
    // An observed step is always the last of its segment, so the pools stand at that step when
    // members are replaced. With 1000 steps and the first observation at step 300, the segments
    // are [0, 256) and [256, 301).
    long long end = std::min(steps, position + longestSegment);
    const auto next = byStep.lower_bound(position);
    const bool observed = next != byStep.end() && next->first < end;
    if (observed) end = next->first + 1;
    const auto segment = static_cast<std::size_t>(end - position);

    // Writes one step's bands and, if the step is evaluated, its snapshot, from the values and
    // weights as they are at the call. It touches the results of site s alone, so sites can be
    // kept in parallel.
    auto keep = [&](std::size_t s, long long step) {
      const auto k0 = static_cast<std::size_t>(step - position);
      std::vector<std::size_t> order;
      for (std::size_t k = 0; k < kindCount; ++k) {
        const float* v = values[s].data() + (k * segment + k0) * n;
        pass.bands[s][k][static_cast<std::size_t>(step)] = bandOf(v, weights[s].data(), n, order);
      }
      const auto e = evaluationAt[s].find(step);
      if (e != evaluationAt[s].end()) {
        Snapshot& snapshot = pass.evaluation[s];
        for (std::size_t k = 0; k < kindCount; ++k) {
          const float* v = values[s].data() + (k * segment + k0) * n;
          std::copy(v, v + n, snapshot.values[k].begin() + static_cast<std::ptrdiff_t>(e->second * n));
        }
        std::copy(weights[s].begin(), weights[s].end(),
                  snapshot.weights.begin() + static_cast<std::ptrdiff_t>(e->second * n));
      }
    };

    // The observed step is left out here, as it is kept further down with the weights and members
    // the update leaves.
    const long long last = observed ? end - 1 : end;
    outer.forEach(count, [&](std::size_t s) {
      pools[s]->advance(end, values[s]);
      for (long long step = position; step < last; ++step) keep(s, step);
    });
    if (observed) {
      const long long step = end - 1;
      const auto k0 = static_cast<std::size_t>(step - position);
      // Each observation's log-likelihood of every member, at its site.
      const auto& here = next->second;
      std::vector<std::vector<double>> likelihood(here.size(), std::vector<double>(n));
      for (std::size_t j = 0; j < here.size(); ++j) {
        const auto [site, ob] = here[j];
        const std::size_t k = pools[site]->placeOf(ob->kind);
        const float* v = values[site].data() + (k * segment + k0) * n;
        for (std::size_t i = 0; i < n; ++i) {
          // A Gaussian log-likelihood without its constant term, which is the same for all members
          // and cancels when the weights are normalised. A value one error away from the
          // observation gives -0.5.
          const double d = (static_cast<double>(v[i]) - ob->value) / ob->sd;
          likelihood[j][i] = std::isfinite(d) ? -0.5 * d * d : minusInfinity;
        }
      }
      // Drawn once and used at every site, so sites with similar weights choose much the same
      // members for the same slots and the fields stay coherent from site to site.
      const double u = uniformDraw(o.seed, time);
      // The jitter of copies: for each slot and value one field across the sites.
      std::vector<std::vector<double>> jitterField;  // [slot * values + value][site]
      bool anyJitter = false;
      for (std::size_t v = 0; v < valueCount; ++v) anyJitter = anyJitter || o.jitter[v] > 0.0f;
      if (anyJitter) {
        jitterField.resize(n * valueCount);
        outer.forEach(n * valueCount, [&](std::size_t iv) {
          const std::size_t i = iv / valueCount, v = iv % valueCount;
          // A skipped value leaves its field empty. The loop that applies the jitter makes the
          // same two tests, and they must stay alike or it would read an empty field.
          if (!(o.jitter[v] > 0.0f) || perturbedValues[v].input != nullptr) return;
          field(
              factor, count,
              [&](std::size_t k) { return standardNormal(o.seed, i, jitterFieldKind + v, time * count + k); },
              jitterField[iv]);
        });
      }
      std::vector<char> resampled(count, 0);
      outer.forEach(count, [&](std::size_t s) {
        std::vector<double> updated = logWeights[s];
        bool any = false;
        double tapers = 0.0;
        for (std::size_t j = 0; j < here.size(); ++j) {
          const double t = taper[s * count + here[j].first];
          if (t > 0.0) tapers += t;
        }
        // The observations around the site weigh as one of their mean
        // log-likelihood when `pooled`: the weights change smoothly from a
        // site to its neighbours, which then keep the same members.
        const double scale = options.pooled && tapers > 1.0 ? 1.0 / tapers : 1.0;
        for (std::size_t j = 0; j < here.size(); ++j) {
          const double t = taper[s * count + here[j].first];
          // Skipping is more than a saving: a taper of 0 times a log-likelihood of minus infinity
          // would be NaN and spoil the member's weight.
          if (!(t > 0.0)) continue;
          any = true;
          for (std::size_t i = 0; i < n; ++i) updated[i] += scale * t * likelihood[j][i];
        }
        // An update that leaves no positive total, as when no member has a finite likelihood, is
        // dropped and the site keeps its earlier weights.
        std::vector<double> w = any ? normalised(updated) : weights[s];
        double total = 0.0;
        for (const double x : w) total += x;
        if (any && total > 0.0) {
          logWeights[s] = updated;
          weights[s] = w;
        }
        // Recorded before any resampling, and also for sites no observation reaches, so that
        // ess[s] runs parallel to observationSteps.
        const double size = effectiveSize(weights[s]);
        pass.ess[s].push_back(size);
        // With a threshold of 0.5 and 100 members, a site is resampled when its effective size is
        // below 50.
        if (!(size < o.threshold * static_cast<double>(n))) return;
        resampled[s] = 1;
        std::vector<std::size_t> assignment;
        std::vector<bool> isCopy;
        systematic(weights[s], u, assignment, isCopy);
        Pool& pool = *pools[s];
        // The parents' states are taken before any slot is replaced. A parent keeps its own slot
        // unchanged; only the copies are jittered, which sets them apart from it.
        std::map<std::size_t, Carried> saved;
        for (std::size_t i = 0; i < n; ++i) {
          if (assignment[i] != i) saved.emplace(assignment[i], pool.carried(assignment[i]));
        }
        for (std::size_t i = 0; i < n; ++i) {
          if (assignment[i] == i) continue;
          Carried c = saved.at(assignment[i]);
          if (anyJitter) {
            for (std::size_t v = 0; v < valueCount; ++v) {
              const float sd = o.jitter[v];
              if (!(sd > 0.0f) || perturbedValues[v].input != nullptr) continue;
              const double z = jitterField[i * valueCount + v][s];
              const float value = c.forcing.perturbation().value[v];
              // A factor moves by a multiplier and so keeps its sign: sd 0.1 and z = 1 multiply it
              // by about 1.105. Other values move by sd x z in their own units.
              const float moved = perturbedValues[v].factor
                                      ? value * static_cast<float>(std::exp(static_cast<double>(sd) * z))
                                      : value + static_cast<float>(static_cast<double>(sd) * z);
              c.forcing.setValue(static_cast<int>(v), moved);
            }
          }
          pool.becomes(i, c);
        }
        // The values the slots now hold at this step are their parents'.
        for (std::size_t k = 0; k < kindCount; ++k) {
          float* row = values[s].data() + (k * segment + k0) * n;
          const std::vector<float> before(row, row + n);
          for (std::size_t i = 0; i < n; ++i) row[i] = before[assignment[i]];
        }
        // The copies now carry the weight their parents had, so the weights start again from
        // equal; keeping the old ones would count the same observations twice.
        logWeights[s].assign(n, 0.0);
        weights[s].assign(n, 1.0 / static_cast<double>(n));
      });
      // The sites that observe nothing: each member's constants those of its
      // field conditioned on the observing sites' members of its slot.
      std::vector<std::vector<std::array<double, perturbedValueCount>>> z(count);
      // Has to follow the resampling of all sites, since it reads the constants the slots hold
      // now. Each constant becomes a standard score: a factor with centre 2 and spread 0.5 that
      // stands at 3.297 gives ln(3.297 / 2) / 0.5 = 1.
      for (std::size_t s = 0; s < count; ++s) {
        if (sites[s].observations.empty()) continue;
        z[s].resize(n);
        for (std::size_t i = 0; i < n; ++i) {
          const auto& value = pools[s]->slot(i).forcing.perturbation().value;
          for (std::size_t v = 0; v < valueCount; ++v) {
            if (!(options.spread[v] > 0.0)) continue;
            const double c = static_cast<double>(value[v]);
            z[s][i][v] = (perturbedValues[v].factor ? std::log(c / options.centre[v]) : c - options.centre[v]) /
                         options.spread[v];
          }
        }
      }
      outer.forEach(count, [&](std::size_t s) {
        const Conditioning& k = conditioning[s];
        if (!sites[s].observations.empty() || k.neighbours.empty()) return;
        Pool& pool = *pools[s];
        for (std::size_t i = 0; i < n; ++i) {
          // Only the constants of the slot are changed; it goes back with the rest of what it
          // carried.
          Carried c = pool.carried(i);
          for (std::size_t v = 0; v < valueCount; ++v) {
            if (!(options.spread[v] > 0.0) || perturbedValues[v].input != nullptr) continue;
            // The draw is keyed by slot, value and site but not by time, so a member's own part of
            // the field stays the same through the run, and its constants change only when those
            // of its neighbours do. With one neighbour of weight 0.8 at z = 1.5, sd 0.6 and a draw
            // of -0.5, zs = 1.2 - 0.3 = 0.9.
            double zs = k.sd * standardNormal(o.seed, i, conditionedKind + v, s);
            for (std::size_t j = 0; j < k.neighbours.size(); ++j) zs += k.weights[j] * z[k.neighbours[j]][i][v];
            // The inverse of the standard score above: a factor with centre 2, spread 0.5 and zs =
            // 1 becomes 3.297.
            const double value = perturbedValues[v].factor ? options.centre[v] * std::exp(options.spread[v] * zs)
                                                           : options.centre[v] + options.spread[v] * zs;
            c.forcing.setValue(static_cast<int>(v), static_cast<float>(value));
          }
          pool.becomes(i, c);
        }
      });
      // The observed step is kept only now, after reweighting, resampling and conditioning, so its
      // bands show the updated ensemble.
      outer.forEach(count, [&](std::size_t s) { keep(s, step); });
      pass.observationSteps.push_back(step);
      ++time;
    }
    position = end;
  }
  pass.weights = weights;
  pass.failures.resize(count);
  pass.constants.resize(count);
  for (std::size_t s = 0; s < count; ++s) {
    for (std::size_t i = 0; i < n; ++i) {
      const Slot& slot = pools[s]->slot(i);
      pass.failures[s].push_back(slot.failure);
      const auto& v = slot.forcing.perturbation().value;
      pass.constants[s].insert(pass.constants[s].end(), v.begin(), v.end());
    }
    pass.memberSteps += pools[s]->memberSteps();
  }
  return pass;
}

}  // namespace

// The distance in correlation lengths. Heights count only with a positive vertical scale. With 3
// km and 4 km apart, a length of 10 km and no vertical scale, it is 0.5. The horizontal length
// must not be 0; correlationFactor checks that before the network run measures any distance.
double scaledDistance(const Place& a, const Place& b, const Scales& scales) {
  const double dx = a.xKm - b.xKm, dy = a.yKm - b.yKm;
  double r2 = (dx * dx + dy * dy) / (scales.lengthKm * scales.lengthKm);
  if (scales.verticalKm > 0.0) {
    const double dz = (a.zKm - b.zKm) / scales.verticalKm;
    r2 += dz * dz;
  }
  return std::sqrt(r2);
}

// Falls from 1 at r = 0 to exactly 0 from r = 2 on, which is what limits the reach of an
// observation. Both polynomials give 5/24, about 0.208, at r = 1. The second divides by r, so r =
// 0 has to take the first.
double gaspariCohn(double r) {
  r = std::fabs(r);
  if (r >= 2.0) return 0.0;
  if (r <= 1.0) {
    return ((((-0.25 * r + 0.5) * r + 0.625) * r - 5.0 / 3.0) * r) * r + 1.0;
  }
  return ((((r / 12.0 - 0.5) * r + 0.625) * r + 5.0 / 3.0) * r - 5.0) * r + 4.0 - 2.0 / (3.0 * r);
}

// Builds the correlation matrix and its Cholesky factor in one sweep, row by row, as each entry
// needs only earlier ones. The result is row-major with zeros above the diagonal.
std::vector<double> correlationFactor(const std::vector<Place>& places, const Scales& scales) {
  if (!(scales.lengthKm > 0.0) || !std::isfinite(scales.lengthKm)) {
    throw InputError("propagate: length_km: expected a correlation length above 0 km");
  }
  const std::size_t n = places.size();
  std::vector<double> a(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      const double r = scaledDistance(places[i], places[j], scales);
      // The nugget is taken off the shared part and given back on the diagonal, so each site's
      // variance is exactly 1.
      const double c = (1.0 - correlationNugget) * std::exp(-0.5 * r * r) + (i == j ? correlationNugget : 0.0);
      double sum = c;
      for (std::size_t k = 0; k < j; ++k) sum -= a[i * n + k] * a[j * n + k];
      if (i == j) {
        if (!(sum > 1e-10)) {
          throw InputError("propagate: site " + std::to_string(i + 1) +
                           " is at the place of another (their correlation is 1): give each site its own place");
        }
        a[i * n + i] = std::sqrt(sum);
      } else {
        a[i * n + j] = sum / a[j * n + j];
      }
    }
  }
  return a;
}

// Draws one field across the sites for each member and value; different members and values are
// independent. The result is laid out [site][member][value]. The draws are keyed by member, so a
// larger ensemble keeps the fields of its first members.
std::vector<double> correlatedNormals(const std::vector<Place>& places, const Scales& scales, std::size_t members,
                                      std::size_t values, std::uint64_t seed) {
  const std::vector<double> factor = correlationFactor(places, scales);
  const std::size_t n = places.size();
  std::vector<double> out(n * members * values);
  std::vector<double> f;
  for (std::size_t m = 0; m < members; ++m) {
    for (std::size_t v = 0; v < values; ++v) {
      field(
          factor, n, [&](std::size_t k) { return standardNormal(seed, m, fieldKind + v, k); }, f);
      for (std::size_t s = 0; s < n; ++s) out[(s * members + m) * values + v] = f[s];
    }
  }
  return out;
}

// Checks all the input before any member runs, since the passes index by step, kind and member
// without checks of their own.
std::vector<NetworkResult> assimilateNetwork(const std::vector<NetworkSite>& sites, const NetworkOptions& options) {
  if (sites.empty()) throw InputError("propagate: no sites to assimilate");
  const std::size_t n = sites[0].members.size();
  if (n < 2) throw InputError("members: expected 2 members or more");
  const std::size_t steps = sites[0].forcing.records.size();
  // SWE and depth are run whether observed or not; other kinds join once, when first observed.
  PoolKinds kinds{{kindIndex("swe"), kindIndex("depth")}, options.options.kindSettings};
  for (const NetworkSite& site : sites) {
    if (site.members.size() != n || site.forcing.records.size() != steps) {
      throw InputError("propagate: every site runs the same members over the same steps");
    }
    for (const Observation& ob : site.observations) {
      if (ob.step < 0 || static_cast<std::size_t>(ob.step) >= steps) {
        throw InputError("observations: step " + std::to_string(ob.step + 1) + " is outside the run");
      }
      if (ob.kind >= kindRows().size())
        throw InputError("observations: no observation kind " + std::to_string(ob.kind));
      // Written as a negated comparison so that a NaN error is refused too.
      if (!(ob.sd > 0.0) || !std::isfinite(ob.value)) {
        throw InputError("observations: a value and an error standard deviation above 0 are needed");
      }
      if (std::find(kinds.kinds.begin(), kinds.kinds.end(), ob.kind) == kinds.kinds.end())
        kinds.kinds.push_back(ob.kind);
    }
  }
  // Puts the kinds in the order of the kind table rather than that of the observations. The bands
  // and snapshots are indexed by this order, and the result's `kinds` reports it.
  std::sort(kinds.kinds.begin(), kinds.kinds.end());
  if (!(options.radius > 0.0)) throw InputError("propagate: radius: expected a localisation radius above 0");
  std::vector<Place> places;
  for (const NetworkSite& site : sites) places.push_back(site.place);
  const std::vector<double> factor = correlationFactor(places, options.scales);
  const std::size_t count = sites.size();
  // The taper of the localisation reaches 0 at `radius` correlation lengths: the
  // Gaspari-Cohn half-width c is radius / 2.
  std::vector<double> taper(count * count);
  for (std::size_t s = 0; s < count; ++s) {
    for (std::size_t j = 0; j < count; ++j) {
      // A distance of `radius` gives the argument 2 and so a taper of 0; half the radius gives
      // about 0.208, and a site's own observations keep a taper of 1.
      taper[s * count + j] = gaspariCohn(2.0 * scaledDistance(places[s], places[j], options.scales) / options.radius);
    }
  }
  // The kriging of each site that observes nothing from the observing sites
  // its localisation reaches.
  std::vector<Conditioning> conditioning(count);
  for (std::size_t s = 0; s < count; ++s) {
    if (!sites[s].observations.empty()) continue;
    Conditioning& k = conditioning[s];
    for (std::size_t j = 0; j < count; ++j) {
      if (!sites[j].observations.empty() && taper[s * count + j] > 0.0) k.neighbours.push_back(j);
    }
    const std::size_t m = k.neighbours.size();
    if (m == 0) continue;
    auto correlation = [&](std::size_t a, std::size_t b) {
      const double r = scaledDistance(places[a], places[b], options.scales);
      // The same correlation, nugget included, as in correlationFactor, so that conditioned
      // constants follow the same field model as the jitter.
      return (1.0 - correlationNugget) * std::exp(-0.5 * r * r) + (a == b ? correlationNugget : 0.0);
    };
    std::vector<double> a(m * m), b(m);
    for (std::size_t p = 0; p < m; ++p) {
      b[p] = correlation(s, k.neighbours[p]);
      for (std::size_t q = 0; q < m; ++q) a[p * m + q] = correlation(k.neighbours[p], k.neighbours[q]);
    }
    k.weights = solve(a, b, m);
    // The variance explained is the weights times the correlations with the site. One neighbour
    // with a correlation of 0.8 has weight 0.8, explains 0.64 and leaves sd 0.6. The floor of 0
    // catches rounding when the neighbours explain nearly everything.
    double explained = 0.0;
    for (std::size_t p = 0; p < m; ++p) explained += k.weights[p] * b[p];
    k.sd = std::sqrt(std::max(0.0, 1.0 - explained));
  }
  const Pass posterior = runPass(sites, options, kinds, taper, factor, conditioning, true);
  // Stays empty without an open loop: its count of member steps is then 0 and can be added below,
  // but its bands must not be indexed.
  Pass open;
  if (options.options.openLoop) open = runPass(sites, options, kinds, taper, factor, conditioning, false);
  std::vector<NetworkResult> out(count);
  for (std::size_t s = 0; s < count; ++s) {
    NetworkResult& r = out[s];
    r.bands = posterior.bands[s];
    r.evaluation = posterior.evaluation[s];
    if (options.options.openLoop) {
      r.openBands = open.bands[s];
      r.openEvaluation = open.evaluation[s];
    }
    r.weights = posterior.weights[s];
    r.ess = posterior.ess[s];
    r.observationSteps = posterior.observationSteps;
    r.failures = posterior.failures[s];
    r.constants = posterior.constants[s];
    r.memberSteps = posterior.memberSteps + open.memberSteps;
    r.kinds = kinds.kinds;
  }
  return out;
}

}  // namespace pointsnow::assimilation
